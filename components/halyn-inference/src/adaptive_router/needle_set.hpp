// A fixed set of short needles found in one pass over a text: the router's
// keyword and marker tests run over whole prompts (a megabyte is not
// unusual), where one `find` per needle would walk the text once per needle
// and stop at every byte that starts one.
//
// For each byte value, masks of the needles whose first (and second) byte it
// is; the scan looks at every position once and compares only the needles
// whose first two bytes match there. Answers exactly what a `find` of each
// needle would.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace halyn_inference::adaptive_router {

class NeedleSet {
 public:
  // At most 32 needles, none empty.
  NeedleSet(std::initializer_list<std::string_view> needles) : needles_(needles) {
    for (std::size_t k = 0; k < needles_.size(); ++k) {
      const std::uint32_t bit = std::uint32_t{1} << k;
      first_[static_cast<unsigned char>(needles_[k][0])] |= bit;
      if (needles_[k].size() == 1) {
        single_ |= bit;
        for (auto& second : second_) second |= bit;
      } else {
        second_[static_cast<unsigned char>(needles_[k][1])] |= bit;
      }
    }
  }

  bool found_in(std::string_view text) const {
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    if (size == 0) return false;
    // Only needles whose first two bytes both match are compared, which
    // leaves few positions of ordinary text to look at closely.
    for (std::size_t i = 0; i + 1 < size; ++i) {
      const std::uint32_t mask = first_[data[i]] & second_[data[i + 1]];
      if (mask != 0 && matches_at(data, size, i, mask)) return true;
    }
    return (first_[data[size - 1]] & single_) != 0;
  }

 private:
  bool matches_at(const unsigned char* data, std::size_t size, std::size_t i, std::uint32_t mask) const {
    for (; mask != 0; mask &= mask - 1) {
      const std::string_view needle = needles_[static_cast<std::size_t>(__builtin_ctz(mask))];
      if (needle.size() > size - i) continue;
      std::size_t j = 2;
      while (j < needle.size() && data[i + j] == static_cast<unsigned char>(needle[j])) ++j;
      if (j >= needle.size()) return true;
    }
    return false;
  }

  std::vector<std::string_view> needles_;
  std::array<std::uint32_t, 256> first_{};
  std::array<std::uint32_t, 256> second_{};
  std::uint32_t single_ = 0;
};

}  // namespace halyn_inference::adaptive_router
