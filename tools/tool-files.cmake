# What the decoding tools share about their files: an output that is not the
# input, written under a temporary name and moved into place.
add_library(qmtarvo_tool_files STATIC ${CMAKE_CURRENT_LIST_DIR}/tool_files.cpp)
