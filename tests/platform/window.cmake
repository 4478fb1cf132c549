# The window service: messages, queues across threads, timers on the layer
# clock, focus and activation, hot keys, painting and visible regions.
tarvo_add_test(platform_window_test TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_messages_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/window_ui_test.cpp
  LIBS tarvo_platform_window tarvo_platform_shell tarvo_testsupport)

tarvo_add_test(platform_shell_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_test.cpp
  LIBS tarvo_platform_shell tarvo_testsupport)
