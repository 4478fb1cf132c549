# Common controls: the list view, header, track bar, edit box and message
# box driven as the player drives them, each in a real window on the
# offscreen presentation.
tarvo_add_test(commctrl_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cc_fixture.cpp
          ${CMAKE_CURRENT_LIST_DIR}/listview_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/trackbar_edit_test.cpp
  LIBS tarvo_platform_commctrl tarvo_testsupport)

# Controls reached from other threads.
tarvo_add_test(commctrl_threads_test TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/threads_test.cpp
  LIBS tarvo_platform_commctrl)

# Each message-box test sets the environment of its own process; both talk
# to the box from a second thread.
tarvo_add_test(commctrl_msgbox_test TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/msgbox_test.cpp
  LIBS tarvo_platform_commctrl tarvo_testsupport)
tarvo_add_test(commctrl_msgbox_modal_test TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/msgbox_modal_test.cpp
  LIBS tarvo_platform_commctrl tarvo_testsupport)

# The layer demo program through its automation socket.
tarvo_add_test(commctrl_layerdemo_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/layerdemo_test.cpp
  LIBS tarvo_testsupport)
tarvo_add_tool_dependency(commctrl_layerdemo_test qmtarvo-layerdemo)
