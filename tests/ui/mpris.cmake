# The player on a private session bus, driven by playerctl as a desktop
# would: the real player offscreen.
tarvo_add_test(ui_mpris_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mpris_test.cpp ${CMAKE_CURRENT_LIST_DIR}/player_harness.cpp
  LIBS tarvo_testsupport PkgConfig::UITEST_SDL2_IMAGE
  TSAN_CASES "Mpris.PlayerctlDrivesThePlayerAndReadsItsTags")
tarvo_add_tool_dependency(ui_mpris_test qmtarvo)
