# Every program as a user meets it on the command line: --version, the
# player's --help and the check of its environment at start.
tarvo_add_test(programs_command_line_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_line_test.cpp
  LIBS tarvo_testsupport)
if(TARGET programs_command_line_test)
  target_compile_definitions(programs_command_line_test PRIVATE TARVO_PROJECT_VERSION="${PROJECT_VERSION}")
endif()
tarvo_add_tool_dependency(programs_command_line_test qmtarvo qmtarvos qmtarvoinst qmtarvo-play qmtarvo-decode
                          qmtarvo-mp3dec qmtarvo-layerdemo qmtarvo-ctl)
