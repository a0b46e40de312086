// Helpers for the JSON tests of the action records.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "halyn/core/json_codec.hpp"
#include "halyn/testing/record_reading.hpp"

namespace halyn_ir::testing {

namespace json = halyn_core::json;
using halyn_testing::read_error;
using halyn_testing::read_ok;

// The same for the parsed value of `text` (faults carry no place).
template <class T>
std::string value_error(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return "<bad test json: " + value.error().message + ">";
  auto r = json::read_value<T>(*value);
  return r ? std::string("<ok>") : r.error().message;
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
