# The decoder fuzzer's findings (tests/decoder/regress/*.bin), kept as a
# regression test that runs under the sanitizers with the unit tests.
tarvo_add_test(decoder_regress_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/decoder_regress_test.cpp ${CMAKE_SOURCE_DIR}/tests/fuzz/decoder_frame_walk.cpp
  LIBS tarvo_decoder tarvo_testsupport)
