# System services of the platform layer and the engine's file and memory
# primitives. The primitives are compiled in directly so that these tests do
# not depend on the rest of the engine.
tarvo_add_test(platform_sys_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_wstr.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_errors.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_files.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_memory.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_module.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_primitives.cpp
          ${CMAKE_SOURCE_DIR}/player/engine/primitives.cpp
  LIBS tarvo_platform tarvo_testsupport)

tarvo_add_test(platform_threads_test TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_threads.cpp
  LIBS tarvo_platform tarvo_testsupport)

# The second process of the named-mutex test.
if(TARGET platform_threads_test)
  add_executable(platform_mutex_probe ${CMAKE_CURRENT_LIST_DIR}/mutex_probe.cpp)
  target_link_libraries(platform_mutex_probe PRIVATE tarvo_platform)
  add_dependencies(platform_threads_test platform_mutex_probe)
endif()

# The structured-exception guards (not under ThreadSanitizer, which takes
# synchronous signals itself).
tarvo_add_test(platform_seh_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_seh.cpp
  LIBS tarvo_platform)
