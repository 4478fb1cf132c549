# qmtarvo-play run as a program.
tarvo_add_test(tools_play_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/play_tool_test.cpp
  LIBS tarvo_testsupport)
tarvo_add_tool_dependency(tools_play_test qmtarvo-play)
