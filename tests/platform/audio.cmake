# Wave-out audio: the sinks, the callback order, pause, reset and volume.
tarvo_add_test(platform_audio_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_test.cpp
  LIBS tarvo_platform_audio tarvo_testsupport gsm
  TSAN)
