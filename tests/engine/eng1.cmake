# Audio output, read-ahead cache and WAV playback.
tarvo_add_test(eng1_waveout_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/eng1_waveout_test.cpp
  LIBS tarvo_platform_audio tarvo_testsupport gsm
  TSAN)

# The engine sources are compiled in directly so that these tests do not
# wait for every part of the engine library.
set(ENG1_ENGINE_SOURCES
  ${CMAKE_SOURCE_DIR}/player/engine/output_ring.cpp
  ${CMAKE_SOURCE_DIR}/player/engine/cache.cpp
  ${CMAKE_SOURCE_DIR}/player/engine/wav_playback.cpp
  ${CMAKE_SOURCE_DIR}/player/engine/player_events.cpp
  ${CMAKE_SOURCE_DIR}/player/engine/primitives.cpp)
set(ENG1_ENGINE_LIBS tarvo_core tarvo_platform_audio tarvo_platform tarvo_testsupport gsm)

tarvo_add_test(eng1_ring_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/eng1_ring_test.cpp ${ENG1_ENGINE_SOURCES}
  LIBS ${ENG1_ENGINE_LIBS}
  TSAN)

tarvo_add_test(eng1_cache_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/eng1_cache_test.cpp ${ENG1_ENGINE_SOURCES}
  LIBS ${ENG1_ENGINE_LIBS}
  TSAN)

tarvo_add_test(eng1_wav_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/eng1_wav_test.cpp ${ENG1_ENGINE_SOURCES}
  LIBS ${ENG1_ENGINE_LIBS}
  TSAN)
