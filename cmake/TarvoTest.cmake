# tarvo_add_test(NAME SOURCES src... [LIBS lib...] [TSAN] [LABELS l...])
#
# Registers one GoogleTest executable with CTest. Each test case becomes its
# own CTest test (discovered before the run, so building never runs tests).
# TSAN marks threaded tests: the ThreadSanitizer flavour builds only those.
# Every test gets TARVO_SHARED_DIR and TARVO_BIN_DIR as compile definitions.
find_package(GTest REQUIRED)
include(GoogleTest)

add_custom_target(tarvo_flavour_tests)

function(tarvo_add_test name)
  cmake_parse_arguments(T "TSAN" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(TARVO_FLAVOUR STREQUAL "fuzz")
    return()
  endif()
  if(TARVO_FLAVOUR STREQUAL "thread" AND NOT T_TSAN)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    TARVO_SHARED_DIR="${TARVO_SHARED_DIR}"
    TARVO_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
    TARVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set(labels ${T_LABELS})
  if(T_TSAN)
    list(APPEND labels tsan)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${labels}")
  add_dependencies(tarvo_flavour_tests ${name})
endfunction()

# tarvo_add_tool_dependency(TEST_EXE tool...) makes a test executable wait
# for the command-line tools it runs.
function(tarvo_add_tool_dependency name)
  if(TARGET ${name})
    add_dependencies(${name} ${ARGN})
  endif()
endfunction()
