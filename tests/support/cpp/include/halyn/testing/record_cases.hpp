// The shape of a record test row: a JSON text read both from text and from
// its parsed value, and what comes of it, the compact text written back or
// the reading fault.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "halyn/core/json_codec.hpp"

namespace record_cases {

namespace json = halyn_core::json;

// What comes of reading `text` as T: `write` of the record read, or the fault.
template <class T, class Write>
std::string from_value(std::string_view text, Write write) {
  auto value = json::parse(text);
  if (!value) return "<bad test json: " + value.error().message + ">";
  auto r = json::read_value<T>(*value);
  return r ? write(*r) : r.error().message;
}

template <class T, class Write>
std::string from_text(std::string_view text, Write write) {
  auto r = json::read<T>(text);
  return r ? write(*r) : r.error().message;
}

struct Case {
  std::string text;
  // The text written back, or the fault as a parsed value gives it (text
  // readers add " at line L column C").
  std::string outcome;
};

// Both readers agree with the row: the same text written back, or the same
// fault, placed when read from text. A member given twice exists only in
// text (a parsed value keeps one), so its rows are read from text alone.
template <class T, class Write>
void expect_outcome(const Case& c, Write write) {
  if (!c.outcome.starts_with("duplicate field")) {
    EXPECT_EQ(from_value<T>(c.text, write), c.outcome) << c.text;
  }
  const std::string text_outcome = from_text<T>(c.text, write);
  if (text_outcome != c.outcome) {
    EXPECT_EQ(text_outcome.substr(0, c.outcome.size() + 9), c.outcome + " at line ") << c.text;
  }
}

// The same, written back as compact text.
template <class T>
void expect_outcome(const Case& c) {
  expect_outcome<T>(c, [](const T& value) { return json::write(value); });
}

}  // namespace record_cases
