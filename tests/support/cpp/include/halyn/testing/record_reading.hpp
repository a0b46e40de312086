// Reading records from JSON text in tests: the value when it reads (a test
// failure when not), or the reading fault's text.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "halyn/core/json_codec.hpp"

namespace halyn_testing {

// Reads `text` as T, failing the test when it does not read.
template <class T>
T read_ok(std::string_view text) {
  auto r = halyn_core::json::read<T>(text);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().message);
  return r ? std::move(*r) : T{};
}

// The reading fault of `text` as T, or "<ok>".
template <class T>
std::string read_error(std::string_view text) {
  auto r = halyn_core::json::read<T>(text);
  return r ? std::string("<ok>") : r.error().message;
}

}  // namespace halyn_testing
