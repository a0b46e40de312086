// Token arithmetic shared by the estimates: saturating sums and products
// (an estimate never wraps round to a small count), and the text rates.
#pragma once

#include <cstdint>
#include <limits>

namespace halyn_inference::media_tokens::counts {

inline constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

constexpr std::uint64_t add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? kMax : sum;
}

constexpr std::uint64_t multiply(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? kMax : product;
}

// ceil(bytes / 4): text of the history and of tool lists.
constexpr std::uint64_t ceil_quarter(std::uint64_t bytes) { return bytes / 4 + (bytes % 4 != 0 ? 1 : 0); }

// max(1, bytes / 4): the prompt, the context and the tools of the request
// estimate.
constexpr std::uint64_t floor_quarter_at_least_one(std::uint64_t bytes) { return bytes < 8 ? 1 : bytes / 4; }

}  // namespace halyn_inference::media_tokens::counts
