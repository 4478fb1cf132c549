# qmtarvos READFILE throughput against a plain socket pump in the same run,
# and FINDFILES of 4094 files (bench_server; see bench/README.md).
add_executable(bench_server ${CMAKE_CURRENT_LIST_DIR}/server_bench.cpp)
target_link_libraries(bench_server PRIVATE tarvo_common Threads::Threads)
if(TARGET qmtarvos)
  add_dependencies(bench_server qmtarvos)
endif()
