# The drawing service: shapes, clipping, blits and objects (pixel checks on
# the screen), text, pictures and resources.
tarvo_add_test(gdi_draw_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shapes_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/surfaces_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/text_test.cpp
  LIBS tarvo_platform_gdi tarvo_testsupport)
