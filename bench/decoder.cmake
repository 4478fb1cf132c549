# MP3 decoding speed: ours against libmad and libmpg123 in the same run
# (bench_decoder; see bench/README.md). The peers are linked here only.
find_path(TARVO_MAD_INCLUDE mad.h)
find_library(TARVO_MAD_LIBRARY mad)
pkg_check_modules(TARVO_MPG123 IMPORTED_TARGET libmpg123)
if(TARVO_MAD_INCLUDE AND TARVO_MAD_LIBRARY AND TARVO_MPG123_FOUND)
  add_executable(bench_decoder
    ${CMAKE_CURRENT_LIST_DIR}/decoder_bench.cpp
    ${CMAKE_CURRENT_LIST_DIR}/decoder_peers.cpp)
  target_include_directories(bench_decoder PRIVATE ${TARVO_MAD_INCLUDE})
  target_link_libraries(bench_decoder PRIVATE tarvo_decoder ${TARVO_MAD_LIBRARY} PkgConfig::TARVO_MPG123)
else()
  message(STATUS "bench_decoder needs libmad0-dev and libmpg123-dev; not built")
endif()
