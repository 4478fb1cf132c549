# Decoder back end: stage tests, and the conformance streams through the
# whole decoder.
tarvo_add_test(dec2_stages_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dec2_stages_test.cpp
  LIBS tarvo_decoder tarvo_testsupport)

tarvo_add_test(dec2_conformance_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dec2_conformance_test.cpp
  LIBS tarvo_decoder tarvo_testsupport)

tarvo_add_test(dec2_decoder_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dec2_decoder_test.cpp
  LIBS tarvo_decoder tarvo_testsupport)
tarvo_add_tool_dependency(dec2_decoder_test qmtarvo-mp3dec)

tarvo_add_test(dec2_kernels_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dec2_kernels_test.cpp
  LIBS tarvo_decoder tarvo_testsupport)
