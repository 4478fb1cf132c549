# A full repaint of the player's screen through the drawing service
# (bench_gdi; see bench/README.md).
add_executable(bench_gdi ${CMAKE_CURRENT_LIST_DIR}/gdi_bench.cpp)
target_link_libraries(bench_gdi PRIVATE tarvo_platform_gdi)
