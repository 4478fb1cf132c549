# The installer qmtarvoinst and the remote-device layer it uses: the layer
# in-process, the program as a real process against device folders made in
# the test.
set(_inst ${CMAKE_CURRENT_LIST_DIR})

tarvo_add_test(installer_rapi_test SOURCES ${_inst}/rapi_test.cpp
  LIBS tarvo_platform_rapi tarvo_testsupport)

tarvo_add_test(installer_program_test SOURCES ${_inst}/installer_test.cpp LIBS tarvo_testsupport)
tarvo_add_tool_dependency(installer_program_test qmtarvoinst qmtarvo-ctl)
if(TARGET qmtarvo_exe)
  tarvo_add_tool_dependency(installer_program_test qmtarvo_exe)
endif()
