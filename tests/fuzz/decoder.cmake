# Decoder fuzzer: raw header and side-information parsers, a front-end frame
# walk (reservoir, scale factors, Huffman) and the whole one-frame decode
# step over arbitrary bytes. Its seeds
# are written at test time: generated frames, and runs of frames cut from
# the conformance streams when the shared data is present.
if(TARVO_FLAVOUR STREQUAL "fuzz")
  set(_decoder_seeds ${CMAKE_CURRENT_BINARY_DIR}/decoder_frame_fuzzer-seeds)
  add_executable(decoder_fuzz_seeds ${CMAKE_CURRENT_LIST_DIR}/decoder_fuzz_seeds.cpp)
  target_link_libraries(decoder_fuzz_seeds PRIVATE tarvo_decoder)
  add_dependencies(tarvo_flavour_tests decoder_fuzz_seeds)
  add_test(NAME decoder_frame_fuzzer_seeds
    COMMAND decoder_fuzz_seeds ${_decoder_seeds} ${TARVO_SHARED_DIR}/testdata/mp3-conformance)
  set_tests_properties(decoder_frame_fuzzer_seeds PROPERTIES LABELS fuzz FIXTURES_SETUP decoder_fuzz_seeds)
endif()
tarvo_add_fuzzer(decoder_frame_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/decoder_frame_fuzzer.cpp ${CMAKE_CURRENT_LIST_DIR}/decoder_frame_walk.cpp
  LIBS tarvo_decoder
  SECONDS 60
  ARGS -max_len=12000 ${CMAKE_CURRENT_BINARY_DIR}/decoder_frame_fuzzer-seeds)
if(TARGET decoder_frame_fuzzer)
  # Undefined behaviour counts as a finding, not just a printed report.
  set_tests_properties(decoder_frame_fuzzer PROPERTIES FIXTURES_REQUIRED decoder_fuzz_seeds
    ENVIRONMENT "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
endif()
