# Wire records, the server's command-line reader and its check of a
# player's spec over arbitrary bytes, seeded with a few specs.
tarvo_add_fuzzer(srv1_wire_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/srv1_wire_fuzzer.cpp
  LIBS tarvo_server
  SECONDS 60
  ARGS -max_len=4096 ${CMAKE_CURRENT_LIST_DIR}/srv1_seeds)
