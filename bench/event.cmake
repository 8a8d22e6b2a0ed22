# Needs a vexdrv of this build as a child process.
if(TARGET kestrel_daemon_process)
  kestrel_bench(event_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/event_bench.cpp LIBS kestrel_eventreport kestrel_daemon_process
    kestrel_module_host)
endif()
