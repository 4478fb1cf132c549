# The playback engine: output ring, read-ahead cache, WAV loop, MP3 frame
# finder and loop, and the command-line tools that run them.
set(ENGINE_TEST_LIBS tarvo_core tarvo_testsupport gsm)

tarvo_add_test(engine_ring_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_ring_test.cpp
  LIBS ${ENGINE_TEST_LIBS}
  TSAN)

tarvo_add_test(engine_cache_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_cache_test.cpp
  LIBS ${ENGINE_TEST_LIBS}
  TSAN)

tarvo_add_test(engine_wav_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_wav_test.cpp
  LIBS ${ENGINE_TEST_LIBS}
  TSAN)

tarvo_add_test(engine_frame_finder_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_frame_finder_test.cpp
  LIBS tarvo_core tarvo_testsupport
  TSAN)

tarvo_add_test(engine_mp3_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_mp3_test.cpp
  LIBS tarvo_core tarvo_testsupport
  TSAN)

# Runs the tools, which the thread flavour does not build.
if(NOT TARVO_FLAVOUR STREQUAL "thread")
  tarvo_add_test(engine_tools_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_tools_test.cpp
    LIBS tarvo_testsupport util)
  tarvo_add_tool_dependency(engine_tools_test qmtarvo-decode qmtarvo-play qmtarvo-mp3dec)
endif()

# Files made by lame, ffmpeg and sox through the tools, and the tools' bad
# command lines.
if(NOT TARVO_FLAVOUR STREQUAL "thread")
  tarvo_add_test(engine_real_files_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_real_files_test.cpp
    LIBS tarvo_testsupport)
  tarvo_add_tool_dependency(engine_real_files_test qmtarvo-decode qmtarvo-mp3dec)
endif()
