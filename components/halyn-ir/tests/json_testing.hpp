// Helpers for the JSON tests of the action records.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "halyn/core/json_codec.hpp"

namespace halyn_ir::testing {

namespace json = halyn_core::json;

// The reading fault of `text` as T, or "<ok>".
template <class T>
std::string read_error(std::string_view text) {
  auto r = json::read<T>(text);
  return r ? std::string("<ok>") : r.error().message;
}

// The same for the parsed value of `text` (faults carry no place).
template <class T>
std::string value_error(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return "<bad test json: " + value.error().message + ">";
  auto r = json::read_value<T>(*value);
  return r ? std::string("<ok>") : r.error().message;
}

// Reads `text` as T, failing the test when it does not read.
template <class T>
T read_ok(std::string_view text) {
  auto r = json::read<T>(text);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().message);
  return r ? std::move(*r) : T{};
}

// `text` read as T and written back.
template <class T>
std::string round_trip(std::string_view text) {
  return json::write(read_ok<T>(text));
}

struct ErrorCase {
  const char* text;
  std::string message;  // "<ok>" when the text reads
};

}  // namespace halyn_ir::testing
