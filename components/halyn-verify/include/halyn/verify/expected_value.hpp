// Whether a stored state value equals the value a check expects.
//
// Two top-level numbers are equal when their 64-bit floating-point values
// are (1 equals 1.0); anything else must be the same JSON value, numbers
// nested in arrays or objects included (there [1] and [1.0] differ). This is
// neither `exactly_equal` (1 and 1.0 always differ) nor a comparison that
// converts numbers at every depth. Goal conditions and the transaction check
// compare expected values with this rule alone.
#pragma once

#include "halyn/core/json.hpp"

namespace halyn_verify {

bool equals_expected_value(const halyn_core::json::Json& current, const halyn_core::json::Json& expected);

}  // namespace halyn_verify
