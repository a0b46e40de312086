// The engine's token estimate of a whole generate request, taken before any
// tokenizer sees it, and whether it fits the named model's context window.
// The engine's `estimated_tokens` takes the request's registry view (its
// catalog snapshot, pruned and refreshed) and forwards here.
//
// The estimate adds: the prompt, max(1, bytes / 4); the context, when
// given, the same; the tools, when given (an empty list included), max(1,
// bytes / 4) of their compact JSON array; the media of `images` and the
// conversation history (media_tokens.hpp). The model, when named, is found
// by exact id, else by name ignoring ASCII case; it fits when the estimate
// plus `max_tokens` is at most its context length. No model, an unknown one
// or a context length of 0 gives a window of 0, which always fits.
//
// Thread-safety: free functions over values; any thread, at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "halyn/core/file_system.hpp"
#include "halyn/inference/registry/unified_registry.hpp"
#include "halyn/inference/tasks/generate_request.hpp"

namespace halyn_inference {

struct TokenEstimate {
  std::uint64_t estimated_tokens = 0;
  std::uint64_t context_window = 0;
  bool fits = true;
  friend bool operator==(const TokenEstimate&, const TokenEstimate&) = default;
};

TokenEstimate estimated_tokens(const tasks::generate::GenerateRequest& request, std::optional<std::string_view> model,
                               const registry::UnifiedRegistry& registry,
                               halyn_core::FileSystem& fs = halyn_core::default_file_system());

// (cache reads, cache writes) of the request's estimates within
// `input_tokens`: reads first, writes in what remains.
std::pair<std::uint64_t, std::uint64_t> routing_cache_estimates(const tasks::generate::GenerateRequest& request,
                                                                std::uint64_t input_tokens);

}  // namespace halyn_inference
