# The command-line tools as whole processes against mpg123 and ffmpeg on the
# same files (bench_tools; see bench/README.md).
add_executable(bench_tools ${CMAKE_CURRENT_LIST_DIR}/tools_bench.cpp)
add_dependencies(bench_tools qmtarvo-decode qmtarvo-play)
