# The frame scanner: tags, information frames, other layers, the search,
# free-format lengths and the end of the data.
tarvo_add_test(decoder_scan_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/decoder_scan_test.cpp
  LIBS tarvo_decoder tarvo_testsupport)
