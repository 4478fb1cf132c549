# Our decoder against the mpg123 program on fixtures made at test time with
# sox and lame (skipped when a program is missing).
tarvo_add_test(decoder_peer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/decoder_peer_test.cpp
  LIBS tarvo_decoder tarvo_testsupport)
