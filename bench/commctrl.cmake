# List view fill, sort and a full-screen repaint with a 300-row list, each
# against a plain peer in the same run (bench_commctrl; see bench/README.md).
add_executable(bench_commctrl ${CMAKE_CURRENT_LIST_DIR}/commctrl_bench.cpp)
target_link_libraries(bench_commctrl PRIVATE tarvo_platform_commctrl)
