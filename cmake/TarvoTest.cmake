# tarvo_add_test(NAME SOURCES src... [LIBS lib...] [TSAN] [TSAN_CASES filter]
#                [LABELS l...])
#
# Registers one GoogleTest executable with CTest. Each test case becomes its
# own CTest test (discovered before the run, so building never runs tests).
# TSAN marks threaded tests: the ThreadSanitizer flavour builds only those.
# TSAN_CASES instead names a GoogleTest filter ("Suite.Case:Suite.*"): the
# ThreadSanitizer flavour builds the executable and runs only those cases,
# a bounded choice from a long end-to-end suite.
# Every test gets TARVO_SHARED_DIR and TARVO_BIN_DIR as compile definitions.
find_package(GTest REQUIRED)
include(GoogleTest)

add_custom_target(tarvo_flavour_tests)

function(tarvo_add_test name)
  cmake_parse_arguments(T "TSAN" "TSAN_CASES" "SOURCES;LIBS;LABELS" ${ARGN})
  if(TARVO_FLAVOUR STREQUAL "fuzz")
    return()
  endif()
  set(filter)
  if(TARVO_FLAVOUR STREQUAL "thread")
    if(T_TSAN_CASES)
      set(T_TSAN ON)
      set(filter TEST_FILTER "${T_TSAN_CASES}")
    elseif(NOT T_TSAN)
      return()
    endif()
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
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${filter}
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

# tarvo_add_fuzzer(NAME SOURCES src... [LIBS lib...] [SECONDS n] [ARGS extra...])
#
# A libFuzzer target, built only in the fuzz flavour (clang). The CTest test
# of the same name runs it for SECONDS (default 60) on a fresh corpus folder
# in the build tree, seeded by whatever extra arguments name (folders of
# seed inputs); any crash, leak or sanitizer report fails the test.
function(tarvo_add_fuzzer name)
  cmake_parse_arguments(F "" "SECONDS" "SOURCES;LIBS;ARGS" ${ARGN})
  if(NOT TARVO_FLAVOUR STREQUAL "fuzz")
    return()
  endif()
  if(NOT F_SECONDS)
    set(F_SECONDS 60)
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS} Threads::Threads)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_compile_definitions(${name} PRIVATE TARVO_SHARED_DIR="${TARVO_SHARED_DIR}")
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
            $<TARGET_FILE:${name}> -max_total_time=${F_SECONDS} -timeout=10
            -rss_limit_mb=2048 -print_final_stats=1 ${corpus} ${F_ARGS})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT ${F_SECONDS}0)
  file(MAKE_DIRECTORY ${corpus})
  add_dependencies(tarvo_flavour_tests ${name})
endfunction()

# tarvo_library(NAME [DEPS dep...]) — the static library of one folder: every
# .cpp directly in the calling folder except main.cpp. DEPS are linked
# publicly. A folder with no sources yet gives an interface library, so
# dependents configure while the code is still being written.
function(tarvo_library name)
  cmake_parse_arguments(L "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_link_libraries(${name} PUBLIC ${L_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${L_DEPS})
  endif()
endfunction()

# Includes every *.cmake fragment of a folder: several people can add test
# executables, tools or benchmarks to one folder without editing a shared
# list. Fragments name their sources with ${CMAKE_CURRENT_LIST_DIR}.
macro(tarvo_include_fragments dir)
  file(GLOB _frags CONFIGURE_DEPENDS ${dir}/*.cmake)
  list(SORT _frags)
  foreach(_f ${_frags})
    include(${_f})
  endforeach()
endmacro()
