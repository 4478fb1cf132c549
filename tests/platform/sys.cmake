# System services of the platform layer and the engine's file and memory
# primitives. The primitives are compiled in directly so that these tests do
# not depend on the rest of the engine.
tarvo_add_test(platform_sys_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wstr_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/errors_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/files_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/memory_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/module_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/primitives_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/console_ctrl_test.cpp
          ${CMAKE_SOURCE_DIR}/player/engine/primitives.cpp
  LIBS tarvo_platform tarvo_testsupport)

tarvo_add_test(platform_threads_test TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/threads_test.cpp
  LIBS tarvo_platform tarvo_testsupport)

# The second process of the named-mutex test.
if(TARGET platform_threads_test)
  add_executable(platform_mutex_probe ${CMAKE_CURRENT_LIST_DIR}/mutex_probe.cpp)
  target_link_libraries(platform_mutex_probe PRIVATE tarvo_platform)
  add_dependencies(platform_threads_test platform_mutex_probe)
endif()

# Process starts, their exit codes and the program's own path.
tarvo_add_test(platform_process_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/process_test.cpp
  LIBS tarvo_platform tarvo_testsupport)

# The structured-exception guards (not under ThreadSanitizer, which takes
# synchronous signals itself).
tarvo_add_test(platform_seh_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/seh_test.cpp
  LIBS tarvo_platform)
