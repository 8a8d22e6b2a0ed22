# Needs a vexdrv of this build and the test support's roots.
if(TARGET kestrel_testsupport)
  kestrel_bench(event_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/event_bench.cpp ${PROJECT_SOURCE_DIR}/core/vexdrv/tests/daemon_process.cpp
    LIBS kestrel_eventreport kestrel_testsupport)
  target_include_directories(event_bench PRIVATE ${PROJECT_SOURCE_DIR}/core)
  add_dependencies(event_bench vexdrv)
endif()
