# Decoder back end: stage tests, and the conformance streams through the
# whole decoder.
tarvo_add_test(decoder_stages_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/decoder_stages_test.cpp
  LIBS tarvo_decoder tarvo_testsupport)

tarvo_add_test(decoder_conformance_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/decoder_conformance_test.cpp
  LIBS tarvo_decoder tarvo_testsupport)

tarvo_add_test(decoder_step_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/decoder_step_test.cpp
  LIBS tarvo_decoder tarvo_testsupport)
tarvo_add_tool_dependency(decoder_step_test qmtarvo-mp3dec)

tarvo_add_test(decoder_kernels_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/decoder_kernels_test.cpp
  LIBS tarvo_decoder tarvo_platform tarvo_testsupport)
