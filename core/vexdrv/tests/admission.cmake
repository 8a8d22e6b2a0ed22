# Accounts outside the Kestrel root's group at a running vexdrv.
kestrel_test(vexdrv_admission_integration_tests
  SOURCES tests/admission_daemon_test.cpp
  LIBS kestrel_daemon_process kestrel_vexdrv_host kestrel_eventreport kestrel_security_testing
  LABEL integration)
add_dependencies(vexdrv_admission_integration_tests vexdrv)
