tarvo_add_test(platform_registry_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/registry_test.cpp
  LIBS tarvo_platform tarvo_testsupport
  TSAN)

# The file reader over arbitrary bytes (its notes on skipped lines silenced),
# seeded with a settings file and a hand-edited one.
tarvo_add_fuzzer(platform_registry_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/registry_fuzzer.cpp
  LIBS tarvo_platform
  SECONDS 30
  ARGS -max_len=4096 -close_fd_mask=2 ${CMAKE_CURRENT_LIST_DIR}/registry_seeds)
