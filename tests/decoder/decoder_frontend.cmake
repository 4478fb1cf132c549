# Decoder front end: header, side information, frame check, reservoir,
# scale factors, Huffman decoding and the committed tables.
tarvo_add_test(decoder_frontend_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/decoder_frontend_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/decoder_huffman_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/decoder_support.cpp
  LIBS tarvo_decoder tarvo_testsupport)
