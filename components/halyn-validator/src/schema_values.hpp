// Value rules of the schema checker: JSON Schema's equality and number
// comparisons (1 and 1.0 are equal, true and 1 are not), type names, string
// length in code points and the formats it checks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "halyn/core/json.hpp"

namespace halyn_validator::detail {

using halyn_core::json::Json;

// Compact JSON of `value`, as failure texts embed it.
std::string show(const Json& value);

bool is_number(const Json& value);
bool is_non_negative_integer(const Json& value);
// -1, 0 or 1; both must be numbers.
int compare_numbers(const Json& a, const Json& b);
bool is_multiple_of(const Json& value, const Json& divisor);

bool schema_equal(const Json& a, const Json& b);

bool is_type_name(std::string_view name);
// `integer_floats`: a float without a fraction counts as an integer.
bool is_type(const Json& value, std::string_view name, bool integer_floats);

std::size_t code_points(std::string_view text);

bool is_checked_format(std::string_view format);
bool conforms_to_format(std::string_view format, std::string_view text);

}  // namespace halyn_validator::detail
