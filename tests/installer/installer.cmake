# The installer qmtarvoinst as a real process against device folders made
# in the test (the remote-device layer under it: tests/platform).
set(_inst ${CMAKE_CURRENT_LIST_DIR})

tarvo_add_test(installer_program_test SOURCES ${_inst}/installer_test.cpp LIBS tarvo_testsupport)
tarvo_add_tool_dependency(installer_program_test qmtarvoinst qmtarvo-ctl)
if(TARGET qmtarvo_exe)
  tarvo_add_tool_dependency(installer_program_test qmtarvo_exe)
endif()
