# qmtarvo-mp3dec INPUT OUTPUT: decodes a whole MP3 file to raw 16-bit PCM.
add_executable(qmtarvo-mp3dec ${CMAKE_CURRENT_LIST_DIR}/qmtarvo-mp3dec.cpp)
target_link_libraries(qmtarvo-mp3dec PRIVATE tarvo_decoder qmtarvo_tool_files tarvo_platform)
