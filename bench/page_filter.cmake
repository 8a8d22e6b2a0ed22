# Needs the in-process core of the tests.
if(TARGET kestrel_core_harness AND TARGET kestrel_testsupport)
  kestrel_bench(page_filter_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/page_filter_bench.cpp ${PROJECT_SOURCE_DIR}/drivers/pagesift/tests/news_page.cpp
    LIBS kestrel_pagesift kestrel_core_harness kestrel_testsupport)
endif()
