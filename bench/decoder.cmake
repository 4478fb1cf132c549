# MP3 decoding speed: ours against libmad, libmpg123 and minimp3 in the same
# run (bench_decoder; see bench/README.md). The peers are linked here only;
# minimp3 is a header beside the source tree, measured when it is there.
find_path(TARVO_MAD_INCLUDE mad.h)
find_library(TARVO_MAD_LIBRARY mad)
pkg_check_modules(TARVO_MPG123 IMPORTED_TARGET libmpg123)
if(TARVO_MAD_INCLUDE AND TARVO_MAD_LIBRARY AND TARVO_MPG123_FOUND)
  add_executable(bench_decoder
    ${CMAKE_CURRENT_LIST_DIR}/decoder_bench.cpp
    ${CMAKE_CURRENT_LIST_DIR}/decoder_peers.cpp)
  target_include_directories(bench_decoder PRIVATE ${TARVO_MAD_INCLUDE})
  target_link_libraries(bench_decoder PRIVATE tarvo_decoder ${TARVO_MAD_LIBRARY} PkgConfig::TARVO_MPG123)
  set(_minimp3 "${TARVO_SHARED_DIR}/peers/minimp3/minimp3.h")
  if(EXISTS "${_minimp3}")
    target_sources(bench_decoder PRIVATE ${CMAKE_CURRENT_LIST_DIR}/decoder_minimp3.cpp)
    target_compile_definitions(bench_decoder PRIVATE TARVO_HAVE_MINIMP3=1)
    # Another project's code, built as it comes: its warnings are not ours.
    set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/decoder_minimp3.cpp PROPERTIES
      INCLUDE_DIRECTORIES "${TARVO_SHARED_DIR}/peers" COMPILE_OPTIONS "-w")
  else()
    message(STATUS "bench_decoder: ${_minimp3} not found; minimp3 is left out")
  endif()
else()
  message(STATUS "bench_decoder needs libmad0-dev and libmpg123-dev; not built")
endif()
