# cmake -DINPUT=<file> -DOUTPUT=<source> -DFUNCTION=<qualified name> -P embed_text.cmake
#
# Writes a C++ source defining `std::string_view FUNCTION()` that returns the
# bytes of INPUT, kept as an array so that no byte of the file can end a
# literal early.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX MATCH "^(.*)::([^:]+)$" ignored "${FUNCTION}")
set(namespace "${CMAKE_MATCH_1}")
set(name "${CMAKE_MATCH_2}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; do not edit.
#include <string_view>

namespace ${namespace} {
namespace {
constexpr char ${name}_bytes[${size} + 1] = {
${bytes}
'\\0'};
}  // namespace

std::string_view ${name}() { return {${name}_bytes, ${size}}; }

}  // namespace ${namespace}
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
