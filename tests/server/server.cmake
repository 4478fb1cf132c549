# The server qmtarvos: the wire protocol and its block transfers, the
# server's console screen, remote control and alive checks; the start-up,
# the protocol and the robustness against hostile clients through the real
# binary. The platform services under it are tested in tests/platform.
set(_srv ${CMAKE_CURRENT_LIST_DIR})

tarvo_add_test(server_protocol_test SOURCES ${_srv}/protocol_test.cpp LIBS tarvo_common)
tarvo_add_test(server_console_display_test SOURCES ${_srv}/console_display_test.cpp
               LIBS tarvo_server)
tarvo_add_test(server_alive_test SOURCES ${_srv}/alive_test.cpp LIBS tarvo_server)
tarvo_add_test(server_remote_test SOURCES ${_srv}/remote_test.cpp LIBS tarvo_server tarvo_testsupport)

# Against the real binary: the tests start ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/qmtarvos.
foreach(_t server startup robust hostile)
  tarvo_add_test(server_${_t}_test
    SOURCES ${_srv}/${_t}_test.cpp ${_srv}/server_harness.cpp
    LIBS tarvo_server tarvo_testsupport)
  tarvo_add_tool_dependency(server_${_t}_test qmtarvos)
endforeach()
tarvo_add_test(server_screen_binary_test SOURCES ${_srv}/screen_binary_test.cpp LIBS tarvo_testsupport)
tarvo_add_tool_dependency(server_screen_binary_test qmtarvos)
tarvo_add_test(server_remote_binary_test SOURCES ${_srv}/remote_binary_test.cpp
               LIBS tarvo_common tarvo_platform_desktop tarvo_testsupport)
tarvo_add_tool_dependency(server_remote_binary_test qmtarvos)

# A hostile crowd for a bounded time (tests/server/hostile_client.py; longer
# runs by hand with --seconds).
find_program(TARVO_PYTHON3 python3)
if(TARGET qmtarvos AND TARVO_PYTHON3)
  add_test(NAME server_hostile_crowd
           COMMAND ${TARVO_PYTHON3} ${_srv}/hostile_client.py --server $<TARGET_FILE:qmtarvos> --seconds 20)
  set_tests_properties(server_hostile_crowd PROPERTIES TIMEOUT 300 LABELS server)
endif()
