# Wire records and the server's command-line reader over arbitrary bytes.
tarvo_add_fuzzer(server_wire_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_wire_fuzzer.cpp
  LIBS tarvo_server
  SECONDS 60
  ARGS -max_len=4096)
