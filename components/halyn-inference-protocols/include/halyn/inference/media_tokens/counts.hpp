// The text rates of the token estimates. Estimates are summed with
// halyn/core/saturating.hpp, so that one never wraps round to a small count.
#pragma once

#include <cstdint>

namespace halyn_inference::media_tokens::counts {

// ceil(bytes / 4): text of the history and of tool lists.
constexpr std::uint64_t ceil_quarter(std::uint64_t bytes) { return bytes / 4 + (bytes % 4 != 0 ? 1 : 0); }

// max(1, bytes / 4): the prompt, the context and the tools of the request
// estimate.
constexpr std::uint64_t floor_quarter_at_least_one(std::uint64_t bytes) { return bytes < 8 ? 1 : bytes / 4; }

}  // namespace halyn_inference::media_tokens::counts
