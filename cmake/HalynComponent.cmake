# halyn_batched_sources(<target> [SEPARATE <source>...])
#
# Compiles <target>'s sources in batches of HALYN_UNITY_BATCH_SIZE, each batch
# one translation unit (when HALYN_UNITY_BUILD is on). Within a batch, the anonymous
# namespaces and `using` directives of its files are shared: a name one file
# keeps to itself must not be declared differently by another file of the
# same target. A file that needs its own names is listed under SEPARATE and
# compiled alone.
function(halyn_batched_sources target)
  cmake_parse_arguments(ARG "" "" "SEPARATE" ${ARGN})
  if(NOT HALYN_UNITY_BUILD)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${HALYN_UNITY_BATCH_SIZE})
  # A batch includes its files, so GCC takes their anonymous namespaces for a
  # header's and warns of each coroutine frame that holds one of their types.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  if(ARG_SEPARATE)
    set_source_files_properties(${ARG_SEPARATE} TARGET_DIRECTORY ${target}
                                PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()

# halyn_test_sanitizer_hooks(<executable>)
#
# Gives a test program the sanitizer's settings of the tree: in a
# thread-sanitizer build, the hook that points it at tests/sanitizers/tsan.supp
# (tests/support/cpp/tsan_options.cpp.in). Only executables take it, one copy
# each; a library that carried it would hand it on to every program it is
# linked into.
function(halyn_test_sanitizer_hooks target)
  if(HALYN_SANITIZE STREQUAL "thread")
    set(HALYN_TSAN_SUPPRESSIONS ${PROJECT_SOURCE_DIR}/tests/sanitizers/tsan.supp)
    configure_file(${PROJECT_SOURCE_DIR}/tests/support/cpp/tsan_options.cpp.in
                   ${PROJECT_BINARY_DIR}/tests/support/cpp/tsan_options.cpp @ONLY)
    target_sources(${target} PRIVATE ${PROJECT_BINARY_DIR}/tests/support/cpp/tsan_options.cpp)
  endif()
endfunction()

# halyn_floors(<library> FLOORS <floor>...)
#
# The FLOORS of halyn_component() for a component whose library is declared
# without it (the Python module's), in the same form; read by
# scripts/check_layers.sh, not by the build.
function(halyn_floors target)
  cmake_parse_arguments(ARG "" "" "FLOORS" ${ARGN})
  if(NOT TARGET ${target} OR NOT ARG_FLOORS OR ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "halyn_floors(${target} FLOORS <floor>...): the library must exist and the floors be given")
  endif()
endfunction()

# halyn_describe(<target> DESCRIPTION <text> [FRONT <file>])
#
# Says what a component's library is for, in one line, and which of its files
# to read first: its front header, as it is included (halyn/<role>/<file>),
# by default the one named like the component (halyn/<role>/<role>.hpp).
# scripts/check_layers.sh reads both from the CMake text into the components
# table of docs/architecture.md (so the text holds no parenthesis, quote or
# bar); the target keeps them as its HALYN_DESCRIPTION and HALYN_FRONT
# properties. halyn_component() calls it; a library declared otherwise (the
# Python module's) calls it itself.
function(halyn_describe target)
  cmake_parse_arguments(ARG "" "DESCRIPTION;FRONT" "" ${ARGN})
  set_target_properties(${target} PROPERTIES HALYN_DESCRIPTION "${ARG_DESCRIPTION}" HALYN_FRONT "${ARG_FRONT}")
endfunction()

# halyn_component(<role> DESCRIPTION <text> [FRONT <header>]
#                 [DEPS <targets>...] [TEST_DEPS <targets>...]
#                 [SEPARATE <source>...] [SEPARATE_TESTS] [CHECKING]
#                 [CHECKING_TESTS] [FLOORS <floor>...])
#
# Declares the static library halyn_<role> from components/halyn-<role>/src,
# with include/ as its public include directory, and (when tests are on) the
# GoogleTest executable halyn_<role>_tests from tests/*.cpp, registered with
# CTest. Sources are globbed so that adding a file needs no CMake edit. Both
# compile in batches (halyn_batched_sources), except the SEPARATE sources
# (src/... or tests/...) and the tests of a component marked SEPARATE_TESTS,
# whose test files repeat file-local helper names. In a checking build,
# CHECKING compiles the library with HALYN_CHECKING_BUILD=1, so that it reads
# its test-only settings (a tool double, a child deadline), and
# CHECKING_TESTS the tests, so that they may steer them. DESCRIPTION and FRONT are halyn_describe()'s.
# FLOORS declares the component's modules from the lowest floor up for
# scripts/check_layers.sh (one word per floor, the modules of a floor joined
# by commas); the build does not read it.
function(halyn_component role)
  cmake_parse_arguments(ARG "SEPARATE_TESTS;CHECKING;CHECKING_TESTS" "DESCRIPTION;FRONT" "DEPS;TEST_DEPS;SEPARATE;FLOORS" ${ARGN})
  string(REPLACE "-" "_" lib "halyn_${role}")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(${lib} STATIC ${sources})
  add_library(halyn::${role} ALIAS ${lib})
  halyn_describe(${lib} DESCRIPTION "${ARG_DESCRIPTION}" FRONT "${ARG_FRONT}")
  target_include_directories(${lib} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${lib} PUBLIC ${ARG_DEPS})
  if(ARG_CHECKING AND HALYN_CHECKING_BUILD)
    target_compile_definitions(${lib} PRIVATE HALYN_CHECKING_BUILD=1)
  endif()
  halyn_use_precompiled_headers(${lib} components)
  halyn_batched_sources(${lib} SEPARATE ${ARG_SEPARATE})

  if(HALYN_BUILD_TESTS)
    file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    if(test_sources)
      add_executable(${lib}_tests ${test_sources})
      target_include_directories(${lib}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src
                                                      ${CMAKE_CURRENT_SOURCE_DIR}/tests)
      target_link_libraries(${lib}_tests PRIVATE ${lib} ${ARG_TEST_DEPS} GTest::gtest GTest::gtest_main)
      target_compile_options(${lib}_tests PRIVATE ${HALYN_TEST_COMPILE_OPTIONS})
      halyn_test_sanitizer_hooks(${lib}_tests)
      halyn_use_precompiled_headers(${lib}_tests tests)
      if(NOT ARG_SEPARATE_TESTS)
        halyn_batched_sources(${lib}_tests SEPARATE ${ARG_SEPARATE})
      endif()
      target_compile_definitions(${lib}_tests PRIVATE
        HALYN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
      if(ARG_CHECKING_TESTS AND HALYN_CHECKING_BUILD)
        target_compile_definitions(${lib}_tests PRIVATE HALYN_CHECKING_BUILD=1)
      endif()
      gtest_discover_tests(${lib}_tests DISCOVERY_MODE PRE_TEST
                           PROPERTIES ENVIRONMENT "HALYN_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    endif()
  endif()
endfunction()
