# MP3 frame finder, MP3 playback loop and the command-line tools.
tarvo_add_test(eng2_frame_finder_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/eng2_frame_finder_test.cpp
  LIBS tarvo_engine tarvo_testsupport
  TSAN)

tarvo_add_test(eng2_playback_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/eng2_playback_test.cpp
  LIBS tarvo_engine tarvo_testsupport
  TSAN)

# Runs the tools, which the thread flavour does not build.
if(NOT TARVO_FLAVOUR STREQUAL "thread")
  tarvo_add_test(eng2_tools_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/eng2_tools_test.cpp
    LIBS tarvo_testsupport util)
  tarvo_add_tool_dependency(eng2_tools_test qmtarvo-decode qmtarvo-play qmtarvo-mp3dec)
endif()
