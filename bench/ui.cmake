# The whole player offscreen: start-up with 4094 tracks against one, and the
# processor load while playing with needle meters against qmtarvo-play
# (bench_ui; see bench/README.md).
pkg_check_modules(BENCH_SDL2_IMAGE REQUIRED IMPORTED_TARGET SDL2_image)
add_executable(bench_ui ${CMAKE_CURRENT_LIST_DIR}/ui_bench.cpp ${CMAKE_SOURCE_DIR}/tests/ui/player_harness.cpp)
target_link_libraries(bench_ui PRIVATE tarvo_testsupport GTest::gtest PkgConfig::BENCH_SDL2_IMAGE Threads::Threads)
target_compile_definitions(bench_ui PRIVATE TARVO_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
add_dependencies(bench_ui qmtarvo qmtarvo-play)
