# Desktop tracks over loopback against the same tracks read locally, and the
# network client's READFILE throughput against a bare protocol client
# (bench_net; see bench/README.md).
add_executable(bench_net ${CMAKE_CURRENT_LIST_DIR}/net_bench.cpp
               ${CMAKE_SOURCE_DIR}/tests/server/server_harness.cpp)
target_link_libraries(bench_net PRIVATE tarvo_net tarvo_media_library tarvo_testsupport Threads::Threads)
if(TARGET qmtarvos)
  add_dependencies(bench_net qmtarvos)
endif()
