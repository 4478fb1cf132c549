# Audio output, read-ahead cache and WAV playback.
tarvo_add_test(eng1_waveout_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/eng1_waveout_test.cpp
  LIBS tarvo_platform_audio tarvo_testsupport gsm
  TSAN)

set(ENG1_ENGINE_LIBS tarvo_engine tarvo_testsupport gsm)

tarvo_add_test(eng1_ring_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/eng1_ring_test.cpp
  LIBS ${ENG1_ENGINE_LIBS}
  TSAN)

tarvo_add_test(eng1_cache_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/eng1_cache_test.cpp
  LIBS ${ENG1_ENGINE_LIBS}
  TSAN)

tarvo_add_test(eng1_wav_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/eng1_wav_test.cpp
  LIBS ${ENG1_ENGINE_LIBS}
  TSAN)
