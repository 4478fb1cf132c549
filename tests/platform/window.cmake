# The window service: messages, queues across threads, timers on the layer
# clock, focus and activation, hot keys, painting and visible regions.
tarvo_add_test(platform_window_test TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_messages_test.cpp
  LIBS tarvo_platform_window tarvo_platform_shell tarvo_testsupport)
