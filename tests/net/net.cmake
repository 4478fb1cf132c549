# The player's network client: its configuration file and panel texts, and
# (against the real qmtarvos on loopback) the connection, desktop tracks
# through the playback loops and remote play.
set(_net ${CMAKE_CURRENT_LIST_DIR})

tarvo_add_test(net_config_test SOURCES ${_net}/config_test.cpp LIBS tarvo_net tarvo_testsupport)

tarvo_add_test(net_client_test
  SOURCES ${_net}/client_test.cpp ${CMAKE_CURRENT_LIST_DIR}/../server/server_harness.cpp
  LIBS tarvo_net tarvo_media_library tarvo_testsupport
  TSAN_CASES "NetClient.DesktopTracksPlayByteForByteAsTheyDoLocally:NetClient.AServerThatGoesAwayEndsTheTrackAndStopTearsDown")
tarvo_add_tool_dependency(net_client_test qmtarvos)

tarvo_add_test(net_remote_test
  SOURCES ${_net}/remote_test.cpp ${CMAKE_CURRENT_LIST_DIR}/../server/server_harness.cpp
  LIBS tarvo_net tarvo_media_library tarvo_testsupport TSAN)
tarvo_add_tool_dependency(net_remote_test qmtarvos)

tarvo_add_test(net_remote_lock_test SOURCES ${_net}/remote_lock_test.cpp LIBS tarvo_net TSAN)

tarvo_add_test(net_play_tool_test
  SOURCES ${_net}/play_tool_test.cpp ${CMAKE_CURRENT_LIST_DIR}/../server/server_harness.cpp
  LIBS tarvo_net tarvo_media_library tarvo_testsupport)
tarvo_add_tool_dependency(net_play_tool_test qmtarvos qmtarvo-play)

tarvo_add_test(net_faulty_server_test
  SOURCES ${_net}/faulty_server_test.cpp
  LIBS tarvo_common tarvo_testsupport)
tarvo_add_tool_dependency(net_faulty_server_test qmtarvo-play)
