# The media library: scan, list loading into the list view, and the sorts
# over 4094 items (bench_library; see bench/README.md).
add_executable(bench_library ${CMAKE_CURRENT_LIST_DIR}/library_bench.cpp)
target_link_libraries(bench_library PRIVATE tarvo_media_library Threads::Threads)
