# The media library: folder scan, playlists and list loading.
tarvo_add_test(library_scan_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scan_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/playlist_test.cpp
  LIBS tarvo_media_library tarvo_testsupport)
