#include "halyn/verify/expected_value.hpp"

namespace halyn_verify {

bool equals_expected_value(const halyn_core::json::Json& current, const halyn_core::json::Json& expected) {
  if (current.is_number() && expected.is_number()) return current.get<double>() == expected.get<double>();
  return halyn_core::json::exactly_equal(current, expected);
}

}  // namespace halyn_verify
