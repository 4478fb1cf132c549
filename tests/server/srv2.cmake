# The console layer and the server's console screen, the desktop player over
# mpv, ICMP echo, remote control and alive checks.
set(_srv2 ${CMAKE_CURRENT_LIST_DIR}/srv2)

tarvo_add_test(srv2_console_layer_test SOURCES ${_srv2}/console_layer_test.cpp
               LIBS tarvo_platform_console)
tarvo_add_test(srv2_console_display_test SOURCES ${_srv2}/console_display_test.cpp
               LIBS tarvo_server)
tarvo_add_test(srv2_icmp_test SOURCES ${_srv2}/icmp_test.cpp LIBS tarvo_platform_net tarvo_testsupport)
tarvo_add_test(srv2_alive_test SOURCES ${_srv2}/alive_test.cpp LIBS tarvo_server)
tarvo_add_test(srv2_desktop_player_test SOURCES ${_srv2}/desktop_player_test.cpp
               LIBS tarvo_platform_desktop tarvo_testsupport)
tarvo_add_test(srv2_remote_test SOURCES ${_srv2}/remote_test.cpp LIBS tarvo_server tarvo_testsupport)
tarvo_add_test(srv2_screen_binary_test SOURCES ${_srv2}/screen_binary_test.cpp LIBS tarvo_testsupport)
tarvo_add_tool_dependency(srv2_screen_binary_test qmtarvos)
tarvo_add_test(srv2_remote_binary_test SOURCES ${_srv2}/remote_binary_test.cpp
               LIBS tarvo_common tarvo_platform_desktop tarvo_testsupport)
tarvo_add_tool_dependency(srv2_remote_binary_test qmtarvos)
