// The RFC 8785 form of JSON text: members in UTF-16 code-unit order of their
// names, no blanks, numbers as ECMAScript writes a double, strings escaped
// as the compact writer escapes them. The content digest of halyn-proto
// (halyn/proto/canonical.hpp) is built on it and owns the check of numbers;
// this layer only writes.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "halyn/core/json_codec.hpp"

namespace halyn_core::json {

// Appends the RFC 8785 text of `value`, numbers as they are.
void write_canonical(std::string& out, const Json& value);

// Appends the RFC 8785 text of the JSON text `text` (read with the rules and
// fault texts of parse()) without building its value: the same text as
// write_canonical(out, *parse(text)). Every number written is also given to
// `numbers` so that a caller can check them: one by one (unsigned_integer,
// signed_integer, floating), or all at once as the parsed value (value());
// members that a later duplicate replaces are neither written nor given.
Result<void, JsonError> write_canonical_text(std::string& out, std::string_view text, Writer& numbers);

// Whether `a` comes before `b` in the UTF-16 code-unit order of RFC 8785's
// member names; both are UTF-8.
bool utf16_before(std::string_view a, std::string_view b);

// ECMAScript's Number::prototype::toString of a finite double: the shortest
// digits, plain from 1e-6 up to 1e21, otherwise d.ddde±n; -0 is 0.
void append_ecmascript_number(std::string& out, double value);

}  // namespace halyn_core::json
