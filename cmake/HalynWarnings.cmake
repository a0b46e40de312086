# Project-wide compile flags: warnings on, optional sanitizer.
add_compile_options(-Wall -Wextra -Wpedantic -Wno-missing-field-initializers)

if(HALYN_SANITIZE)
  if(NOT HALYN_SANITIZE MATCHES "^(address|undefined|address,undefined|thread)$")
    message(FATAL_ERROR "HALYN_SANITIZE must be address, undefined, address,undefined or thread, not '${HALYN_SANITIZE}'")
  endif()
  add_compile_options(-fsanitize=${HALYN_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${HALYN_SANITIZE})
endif()

if(HALYN_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "HALYN_BUILD_FUZZ needs clang (libFuzzer): configure with -DCMAKE_CXX_COMPILER=clang++-19")
  endif()
  # Everything is instrumented for coverage and checked, UBSan stopping at the
  # first fault as ASan does; only the fuzz targets link libFuzzer's main.
  add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
