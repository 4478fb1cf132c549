# qmtarvo-ctl [-s SOCKET] [COMMAND ...]: sends automation commands to a
# running program.
add_executable(qmtarvo-ctl ${CMAKE_CURRENT_LIST_DIR}/qmtarvo-ctl.cpp)
target_link_libraries(qmtarvo-ctl PRIVATE tarvo_platform)
