# Project-wide compile flags: warnings on, optional sanitizer.
add_compile_options(-Wall -Wextra -Wpedantic -Wno-missing-field-initializers)

if(HALYN_SANITIZE)
  if(NOT HALYN_SANITIZE MATCHES "^(address|undefined|thread)$")
    message(FATAL_ERROR "HALYN_SANITIZE must be address, undefined or thread, not '${HALYN_SANITIZE}'")
  endif()
  add_compile_options(-fsanitize=${HALYN_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${HALYN_SANITIZE})
endif()
