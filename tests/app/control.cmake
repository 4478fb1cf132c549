# Play control, the queue and the logs on the real window, list view and
# playback loops.
tarvo_add_test(control_play_test TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/control_test.cpp
  LIBS tarvo_app tarvo_testsupport)
tarvo_add_test(library_queue_test
  SOURCES ${CMAKE_SOURCE_DIR}/tests/library/queue_test.cpp
  LIBS tarvo_app tarvo_testsupport)
tarvo_add_test(control_logs_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/logs_test.cpp
  LIBS tarvo_app tarvo_testsupport)
tarvo_add_test(control_restart_test TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/restart_test.cpp
  LIBS tarvo_app tarvo_testsupport)
