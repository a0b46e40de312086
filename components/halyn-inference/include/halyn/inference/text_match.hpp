// The substring tests that failure classification is written in: ASCII
// lower-casing only (letters A to Z), plain byte comparison otherwise.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace halyn_inference::text_match {

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

inline bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

inline bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  for (auto needle : needles) {
    if (contains(text, needle)) return true;
  }
  return false;
}

inline bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

}  // namespace halyn_inference::text_match
