# The player as a desktop program: media keys, signals, settings saved
# while it runs, a second copy; the real player offscreen.
tarvo_add_test(ui_desktop_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/desktop_test.cpp ${CMAKE_CURRENT_LIST_DIR}/player_harness.cpp
  LIBS tarvo_testsupport PkgConfig::UITEST_SDL2_IMAGE)
tarvo_add_tool_dependency(ui_desktop_test qmtarvo)
