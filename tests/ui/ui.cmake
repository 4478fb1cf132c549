# The user interface: its arithmetic and text rules, and the real player
# offscreen through the automation channel.
pkg_check_modules(UITEST_SDL2_IMAGE REQUIRED IMPORTED_TARGET SDL2_image)
tarvo_add_test(ui_logic_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_logic_test.cpp
  LIBS tarvo_app tarvo_testsupport)
tarvo_add_test(ui_player_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/player_test.cpp ${CMAKE_CURRENT_LIST_DIR}/play_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/net_wait_test.cpp ${CMAKE_CURRENT_LIST_DIR}/player_harness.cpp
  LIBS tarvo_testsupport PkgConfig::UITEST_SDL2_IMAGE
  TSAN_CASES "PlayTest.PlayGivesTheFirstTracksDecodedAudio:PlayTest.TransportButtonsAndStatusFiguresWhilePlaying")
tarvo_add_tool_dependency(ui_player_test qmtarvo qmtarvo-decode qmtarvos qmtarvo-play)
# The player's threads under ThreadSanitizer (in the thread tree the player
# itself is built with it).
tarvo_add_test(ui_threads_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/threads_test.cpp ${CMAKE_CURRENT_LIST_DIR}/player_harness.cpp
  LIBS tarvo_testsupport PkgConfig::UITEST_SDL2_IMAGE
  TSAN)
tarvo_add_tool_dependency(ui_threads_test qmtarvo)
