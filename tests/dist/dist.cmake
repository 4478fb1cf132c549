# The install tree and the Debian package, made from the optimised tree
# (the only one with install rules).
if(TARVO_FLAVOUR STREQUAL "")
  tarvo_add_test(dist_install_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/install_test.cpp
    LIBS tarvo_testsupport)
  target_compile_definitions(dist_install_test PRIVATE TARVO_BUILD_DIR="${CMAKE_BINARY_DIR}")
  tarvo_add_tool_dependency(dist_install_test tarvo_dist_files qmtarvo qmtarvos qmtarvoinst qmtarvo-play
                            qmtarvo-decode qmtarvo-mp3dec qmtarvo-ctl)
endif()
