tarvo_add_test(settings_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_test.cpp
  LIBS tarvo_core tarvo_testsupport)

tarvo_add_test(cache_settings_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cache_settings_test.cpp)

tarvo_add_test(loop_result_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/loop_result_test.cpp
  LIBS tarvo_core)
