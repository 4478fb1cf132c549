# qmtarvo-decode: what the player would play, written to a WAV or raw file.
# The play session library comes from qmtarvo-play.cmake.
add_executable(qmtarvo-decode ${CMAKE_CURRENT_LIST_DIR}/qmtarvo-decode.cpp)
target_link_libraries(qmtarvo-decode PRIVATE qmtarvo_play_session qmtarvo_tool_files Threads::Threads)
