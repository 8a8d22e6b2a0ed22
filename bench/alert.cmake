# Needs the in-process core of the tests.
if(TARGET kestrel_core_harness AND TARGET kestrel_testsupport)
  kestrel_bench(alert_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/alert_bench.cpp
                LIBS kestrel_core_harness kestrel_testsupport)
endif()
