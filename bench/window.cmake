# The idle message loop of the window service against a bare sleeping
# thread on the same ticks (bench_window; see bench/README.md).
add_executable(bench_window ${CMAKE_CURRENT_LIST_DIR}/window_bench.cpp)
target_link_libraries(bench_window PRIVATE tarvo_platform_window Threads::Threads)
