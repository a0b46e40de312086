// Where a value sits in a document, as the TOML errors name it:
// "servers[1].port". Shared by the reader and the writer so that both name a
// place alike.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <fmt/format.h>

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

}  // namespace halyn_core::toml::detail
