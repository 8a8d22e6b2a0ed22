# Needs root and `ip netns`; says so and measures nothing otherwise.
if(TARGET kestrel_packet_path AND TARGET kestrel_netns_testing)
  kestrel_bench(nfqueue_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/nfqueue_bench.cpp
                LIBS kestrel_packet_path kestrel_netns_testing)
endif()
