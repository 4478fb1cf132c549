# The drawing service: shapes, clipping, blits and objects (pixel checks on
# the screen), text, pictures and resources.
tarvo_add_test(gdi_draw_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shapes_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/surfaces_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/text_test.cpp
  LIBS tarvo_platform_gdi tarvo_testsupport)

tarvo_add_test(gdi_pictures_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pictures_test.cpp
  LIBS tarvo_platform_gdi tarvo_testsupport)

tarvo_add_test(gdi_threads_test TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/threads_test.cpp
  LIBS tarvo_platform_gdi tarvo_testsupport)

tarvo_add_test(gdi_fontconfig_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fontconfig_test.cpp
  LIBS tarvo_platform_gdi tarvo_testsupport)
