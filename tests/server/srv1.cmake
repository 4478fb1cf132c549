# The wire protocol, Winsock over POSIX, process starts, and the server
# qmtarvos (its start-up, protocol and robustness against the real binary).
set(_srv1 ${CMAKE_CURRENT_LIST_DIR}/srv1)

tarvo_add_test(srv1_protocol_test SOURCES ${_srv1}/protocol_test.cpp LIBS tarvo_common)
tarvo_add_test(srv1_winsock_test SOURCES ${_srv1}/winsock_test.cpp LIBS tarvo_platform_net TSAN)
tarvo_add_test(srv1_process_test SOURCES ${_srv1}/process_test.cpp LIBS tarvo_platform tarvo_testsupport)

# Against the real binary: the tests start ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/qmtarvos.
tarvo_add_test(srv1_server_test
  SOURCES ${_srv1}/server_test.cpp ${_srv1}/server_harness.cpp
  LIBS tarvo_common tarvo_testsupport)
tarvo_add_tool_dependency(srv1_server_test qmtarvos)

tarvo_add_test(srv1_startup_test
  SOURCES ${_srv1}/startup_test.cpp ${_srv1}/server_harness.cpp
  LIBS tarvo_server tarvo_testsupport)
tarvo_add_tool_dependency(srv1_startup_test qmtarvos)

tarvo_add_test(srv1_robust_test
  SOURCES ${_srv1}/robust_test.cpp ${_srv1}/server_harness.cpp
  LIBS tarvo_common tarvo_testsupport)
tarvo_add_tool_dependency(srv1_robust_test qmtarvos)
