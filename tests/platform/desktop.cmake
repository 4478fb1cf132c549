# The services the desktop programs stand on: Winsock over POSIX, ICMP
# echo, the console layer, the desktop player over mpv and the
# remote-device layer (RAPI) over device folders made in the test.
set(_desk ${CMAKE_CURRENT_LIST_DIR})

tarvo_add_test(platform_winsock_test SOURCES ${_desk}/winsock_test.cpp LIBS tarvo_platform_net TSAN)
tarvo_add_test(platform_icmp_test SOURCES ${_desk}/icmp_test.cpp LIBS tarvo_platform_net tarvo_testsupport)
tarvo_add_test(platform_console_layer_test SOURCES ${_desk}/console_layer_test.cpp
               LIBS tarvo_platform_console)
tarvo_add_test(platform_desktop_player_test SOURCES ${_desk}/desktop_player_test.cpp
               LIBS tarvo_platform_desktop tarvo_testsupport)
tarvo_add_test(platform_rapi_test SOURCES ${_desk}/rapi_test.cpp
               LIBS tarvo_platform_rapi tarvo_testsupport)
