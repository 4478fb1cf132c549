# Pins the decoder's exact output (conformance streams when present, and the
# small MP3 files of tests/decoder/data).
tarvo_add_test(decoder_hash_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/decoder_hash_test.cpp
  LIBS tarvo_decoder tarvo_testsupport)
