# Needs the in-process core of the tests and the built module.
if(TARGET kestrel_core_harness AND TARGET kestrel_testsupport AND TARGET pagesift)
  kestrel_bench(recognizer_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/recognizer_bench.cpp ${PROJECT_SOURCE_DIR}/drivers/pagesift/tests/news_page.cpp
    LIBS kestrel_pagesift kestrel_core_harness kestrel_testsupport)
  target_include_directories(recognizer_bench PRIVATE ${PROJECT_SOURCE_DIR}/core)
  target_compile_definitions(recognizer_bench PRIVATE KESTREL_MODULE_DIR="${CMAKE_LIBRARY_OUTPUT_DIRECTORY}")
  add_dependencies(recognizer_bench pagesift testsift)
endif()
