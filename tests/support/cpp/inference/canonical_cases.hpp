// Record test rows whose records are written only in canonical form.
#pragma once

#include <string>

#include "halyn/proto/canonical.hpp"
#include "halyn/testing/record_cases.hpp"

namespace canonical_cases {

using record_cases::Case;

// The canonical text of `value`, or the refusal.
template <class T>
std::string canonical_text(const T& value) {
  auto text = halyn_proto::canonical::json(value);
  return text ? *text : text.error().message;
}

// The row read both ways and written back in canonical form, or the fault.
template <class T>
void expect_canonical(const Case& c) {
  record_cases::expect_outcome<T>(c, [](const T& value) { return canonical_text(value); });
}

}  // namespace canonical_cases
