# The window service: messages, queues across threads, timers on the layer
# clock, focus and activation, hot keys, painting and visible regions.
tarvo_add_test(platform_window_test TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_messages_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/window_ui_test.cpp
  LIBS tarvo_platform_window tarvo_platform_shell tarvo_testsupport)

tarvo_add_test(platform_shell_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_test.cpp
  LIBS tarvo_platform_shell tarvo_testsupport)

pkg_check_modules(TARVO_TEST_SDL2_IMAGE REQUIRED IMPORTED_TARGET SDL2_image)

# The automation channel against a running program, screenshots, the
# client tool and FindWindowW from a second process.
tarvo_add_test(platform_automation_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_automation_test.cpp
  LIBS tarvo_platform_shell tarvo_testsupport PkgConfig::TARVO_TEST_SDL2_IMAGE)
if(TARGET platform_automation_test)
  add_executable(platform_window_probe ${CMAKE_CURRENT_LIST_DIR}/window_probe.cpp)
  target_link_libraries(platform_window_probe PRIVATE tarvo_platform_shell)
  tarvo_add_tool_dependency(platform_automation_test platform_window_probe qmtarvo-ctl)
endif()
