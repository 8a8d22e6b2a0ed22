if(TARGET kestrel_ipgate AND TARGET kestrel_testsupport)
  kestrel_bench(rule_eval_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/rule_eval_bench.cpp
                LIBS kestrel_ipgate kestrel_testsupport)
endif()
