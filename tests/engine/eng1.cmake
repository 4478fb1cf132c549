# Audio output, read-ahead cache and WAV playback.
tarvo_add_test(eng1_waveout_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/eng1_waveout_test.cpp
  LIBS tarvo_platform_audio tarvo_testsupport gsm
  TSAN)
