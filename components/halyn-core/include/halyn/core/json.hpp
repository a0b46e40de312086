// The JSON value model shared by every component.
//
// A value is nlohmann's basic_json over a flat object container
// (json/internal/flat_map.hpp) whose blocks come from a per-thread cache
// (json/internal/node_allocator.hpp): its objects keep their keys in ascending byte
// order, each key once, in one contiguous vector; its numbers keep three
// kinds apart: non-negative integers, negative integers and floats. Use this
// alias, never `nlohmann::json`, whose objects are a different type. Text is
// read and written by the codec layer (json_codec.hpp, record.hpp):
// `json::read<Json>(text)` parses with the system's error texts,
// `json::write(value)` writes compact text.
//
// nlohmann's own operator== treats 1 and 1.0 as equal; this system does not,
// so compare values with `exactly_equal`.
//
// Thread-safety: every function here is pure; values follow the usual rules
// of standard containers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "halyn/core/error.hpp"
#include "halyn/core/json/internal/flat_map.hpp"
#include "halyn/core/json/internal/node_allocator.hpp"

namespace halyn_core::json {

using Json = nlohmann::basic_json<internal::FlatMap, std::vector, std::string, bool, std::int64_t, std::uint64_t, double,
                                  internal::NodeAllocator>;

// Kinds of reading failure: malformed text, text that ends too early, and
// well-formed JSON that does not fit the type being read.
enum class JsonErrc { syntax, eof, data };

// The reader composes the whole text (with its position suffix) itself.
constexpr std::string_view error_format(JsonErrc) { return "{}"; }

constexpr FailureClass failure_class(JsonErrc) { return FailureClass::invalid_input; }

using JsonError = halyn_core::Error<JsonErrc>;

// Equality of the value model: numbers are equal only when they are of the
// same kind (non-negative integer, negative integer, float) and value, so 1
// and 1.0 differ; a non-negative integer compares equal whether nlohmann holds
// it as signed or unsigned. Objects compare key by key, arrays element by
// element.
bool exactly_equal(const Json& a, const Json& b);

// Appends `value` in the shortest decimal form that reads back to the same
// double, with ".0" on whole numbers and an exponent outside [1e-5, 1e16):
// 1.0, 0.1, 1e-7, 1e16, 1.5e300, -0.0. Not finite values are written as null.
void append_float(std::string& out, double value);
std::string format_float(double value);

// The shortest decimal digits that read back to a finite double: `value` is
// (negative ? -1 : 1) * 0.d1d2...dn * 10^point, with n = length and d1 != 0
// unless the value is zero (then digits "0", point 1). Both the writer above
// and the canonical (RFC 8785) writer lay numbers out from these.
struct ShortestDecimal {
  bool negative = false;
  char digits[20] = {};
  int length = 0;
  int point = 0;
};
ShortestDecimal shortest_decimal(double value);
ShortestDecimal shortest_decimal(float value);

// The same form for a 32-bit float: the shortest text that the readers (a
// number read as the nearest double, a float as the float nearest to that)
// read back to the same float.
void append_float(std::string& out, float value);

// The double nearest to the number that text says: what a 32-bit float
// becomes in a generic value and in canonical text, so that they say the
// number its text says (0.93f gives 0.93, not 0.9300000071525574, the
// float's exact value). It reads back to the same float. A value that is not
// finite comes back as it is.
double as_written(float value);

// Appends `text` as a JSON string: quoted; quote, backslash and control
// characters escaped; everything else, non-ASCII included, as it is. A text
// that is not well-formed UTF-8 is written as its lossy form (text.hpp: one
// U+FFFD per maximal ill-formed subpart), so that what is written reads
// back. Every writer of this layer (compact, indented, canonical, records)
// quotes its texts through this one rule.
void append_quoted(std::string& out, std::string_view text);

// Whether every string and member name in `value` is well-formed UTF-8: what
// a writer whose peer must see the text unchanged checks before writing,
// to refuse where the writers above would replace.
bool is_utf8_throughout(const Json& value);

}  // namespace halyn_core::json
