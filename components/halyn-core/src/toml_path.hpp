// Where a value sits in a document, as the TOML errors name it:
// "servers[1].port", and the search that finds a value and its place. Shared
// by the reader and the writer so that both name a place alike.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "halyn/core/json.hpp"

namespace halyn_core::toml::detail {

inline void append_member(std::string& path, std::string_view key) {
  if (!path.empty()) path.push_back('.');
  path += key;
}

inline void append_element(std::string& path, std::size_t index) {
  path.push_back('[');
  path += fmt::format_int(index).str();
  path.push_back(']');
}

inline std::string member_path(std::string_view parent, std::string_view key) {
  std::string path(parent);
  append_member(path, key);
  return path;
}

inline std::string element_path(std::string_view parent, std::size_t index) {
  std::string path(parent);
  append_element(path, index);
  return path;
}

// The first value within `value` (itself included), depth-first in key
// order, for which `found(value, level)` holds, `value` being at `level`;
// `path` (where `value` is) then says where that one is. The walk descends
// into no value `found` holds for, so a `found` that holds at some level
// bounds the recursion, whatever `value` is.
template <class Found>
const json::Json* find_first(const json::Json& value, int level, std::string& path, const Found& found) {
  if (found(value, level)) return &value;
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      const std::size_t mark = path.size();
      append_member(path, key);
      if (const json::Json* hit = find_first(member, level + 1, path, found)) return hit;
      path.resize(mark);
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      const std::size_t mark = path.size();
      append_element(path, i);
      if (const json::Json* hit = find_first(value[i], level + 1, path, found)) return hit;
      path.resize(mark);
    }
  }
  return nullptr;
}

}  // namespace halyn_core::toml::detail
