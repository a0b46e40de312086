#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace halyn_policy::permission::internal {

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& markers) {
  return std::any_of(markers.begin(), markers.end(),
                     [&](std::string_view marker) { return text.find(marker) != std::string_view::npos; });
}

template <std::size_t N>
bool any_listed(const std::vector<std::string>& words, const std::array<std::string_view, N>& table) {
  return std::any_of(words.begin(), words.end(), [&](const std::string& word) {
    return std::find(table.begin(), table.end(), word) != table.end();
  });
}

}  // namespace halyn_policy::permission::internal
