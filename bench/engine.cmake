# MP3 playback loop against the bare decoder on the same file, and the CPU
# load the loop reports in real time (bench_engine; see bench/README.md).
add_executable(bench_engine ${CMAKE_CURRENT_LIST_DIR}/engine_bench.cpp)
target_link_libraries(bench_engine PRIVATE tarvo_core Threads::Threads)
