# What a new user meets on the real player, offscreen: cases found by trying
# the player as a user.
tarvo_add_test(ui_accept_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/accept_test.cpp ${CMAKE_CURRENT_LIST_DIR}/layout_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/player_harness.cpp
  LIBS tarvo_testsupport PkgConfig::UITEST_SDL2_IMAGE)
tarvo_add_tool_dependency(ui_accept_test qmtarvo qmtarvos)
