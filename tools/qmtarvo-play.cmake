# qmtarvo-play: plays files through the player's play control and playback
# loops. The session library (settings, device paths, result texts) is
# shared with qmtarvo-decode.
add_library(qmtarvo_play_session STATIC
  ${CMAKE_CURRENT_LIST_DIR}/qmtarvo-play-session.cpp)
target_link_libraries(qmtarvo_play_session PUBLIC tarvo_core)

add_executable(qmtarvo-play
  ${CMAKE_CURRENT_LIST_DIR}/qmtarvo-play.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qmtarvo-play-terminal.cpp)
target_link_libraries(qmtarvo-play PRIVATE tarvo_app qmtarvo_play_session qmtarvo_tool_files Threads::Threads)
