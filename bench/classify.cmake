kestrel_bench(classify_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/classify_bench.cpp
              LIBS kestrel_wiresift_classify kestrel_wiresift_frames)
