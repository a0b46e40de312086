# cmake -DINPUT=<file> -DOUTPUT=<source> -DFUNCTION=<qualified name> -P embed_text.cmake
# cmake -DINPUT=<file> -DOUTPUT=<source> -DCONSTANT=<qualified name> -P embed_text.cmake
#
# Writes a C++ source holding the bytes of INPUT, kept as an array so that no
# byte of the file can end a literal early: either `std::string_view
# FUNCTION()` returning them or the constant `const std::string_view
# CONSTANT` viewing them (constant-initialised, so it may be read during
# another file's static initialisation). The source is rewritten only when
# its text changes.
if(DEFINED FUNCTION)
  set(qualified "${FUNCTION}")
else()
  set(qualified "${CONSTANT}")
endif()
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX MATCH "^(.*)::([^:]+)$" ignored "${qualified}")
set(namespace "${CMAKE_MATCH_1}")
set(name "${CMAKE_MATCH_2}")
if(DEFINED FUNCTION)
  set(definition "std::string_view ${name}() { return {${name}_bytes, ${size}}; }")
else()
  set(definition "extern const std::string_view ${name};
const std::string_view ${name}{${name}_bytes, ${size}};")
endif()
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; do not edit.
#include <string_view>

namespace ${namespace} {
namespace {
constexpr char ${name}_bytes[${size} + 1] = {
${bytes}
'\\0'};
}  // namespace

${definition}

}  // namespace ${namespace}
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
