# halyn_component(<role> [DEPS <targets>...])
#
# Declares the static library halyn_<role> from components/halyn-<role>/src,
# with include/ as its public include directory, and (when tests are on) the
# GoogleTest executable halyn_<role>_tests from tests/*.cpp, registered with
# CTest. Sources are globbed so that adding a file needs no CMake edit.
function(halyn_component role)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  string(REPLACE "-" "_" lib "halyn_${role}")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(${lib} STATIC ${sources})
  add_library(halyn::${role} ALIAS ${lib})
  target_include_directories(${lib} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${lib} PUBLIC ${ARG_DEPS})
  halyn_use_precompiled_headers(${lib} components)

  if(HALYN_BUILD_TESTS)
    file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    if(test_sources)
      add_executable(${lib}_tests ${test_sources})
      target_include_directories(${lib}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src
                                                      ${CMAKE_CURRENT_SOURCE_DIR}/tests)
      target_link_libraries(${lib}_tests PRIVATE ${lib} ${ARG_TEST_DEPS} GTest::gtest GTest::gtest_main)
      target_compile_options(${lib}_tests PRIVATE ${HALYN_TEST_COMPILE_OPTIONS})
      halyn_use_precompiled_headers(${lib}_tests tests)
      target_compile_definitions(${lib}_tests PRIVATE
        HALYN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
      gtest_discover_tests(${lib}_tests DISCOVERY_MODE PRE_TEST
                           PROPERTIES ENVIRONMENT "HALYN_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    endif()
  endif()
endfunction()
