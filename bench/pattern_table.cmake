kestrel_bench(pattern_table_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/pattern_table_bench.cpp LIBS kestrel_pagesift)
