if(TARGET kestrel_pagesift)
  kestrel_bench(element_rescan_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/element_rescan_bench.cpp ${PROJECT_SOURCE_DIR}/drivers/pagesift/tests/news_page.cpp
    LIBS kestrel_pagesift)
endif()
