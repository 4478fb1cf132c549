# qmtarvo-layerdemo: one window of the platform layer with text, shapes, a
# list view, sliders and an edit box, to try the layer by hand or by script.
add_executable(qmtarvo-layerdemo ${CMAKE_CURRENT_LIST_DIR}/qmtarvo-layerdemo.cpp)
target_link_libraries(qmtarvo-layerdemo PRIVATE tarvo_platform_commctrl)
