#include "halyn/inference/token_estimate.hpp"

#include <algorithm>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/saturating.hpp"
#include "halyn/inference/media_tokens/media_tokens.hpp"
#include "halyn/inference/media_tokens/counts.hpp"

namespace halyn_inference {

namespace saturating = halyn_core::saturating;

namespace counts = media_tokens::counts;

TokenEstimate estimated_tokens(const tasks::generate::GenerateRequest& request, std::optional<std::string_view> model,
                               const registry::UnifiedRegistry& registry, halyn_core::FileSystem& fs) {
  std::uint64_t total = counts::floor_quarter_at_least_one(request.prompt.size());
  if (request.context) total = saturating::add(total, counts::floor_quarter_at_least_one(request.context->size()));
  if (request.tools) {
    total = saturating::add(total, counts::floor_quarter_at_least_one(halyn_core::json::write(*request.tools).size()));
  }
  total = saturating::add(total, media_tokens::request_media_and_history_tokens(request.images, request.messages, fs));

  TokenEstimate estimate{total, 0, true};
  if (!model) return estimate;
  const schema::ModelSchema* row = registry.get(*model);
  if (row == nullptr) row = registry.find_by_name(*model);
  if (row == nullptr || row->context_length == 0) return estimate;
  estimate.context_window = row->context_length;
  estimate.fits = saturating::add(total, request.params.max_tokens) <= row->context_length;
  return estimate;
}

std::pair<std::uint64_t, std::uint64_t> routing_cache_estimates(const tasks::generate::GenerateRequest& request,
                                                                std::uint64_t input_tokens) {
  const std::uint64_t read = std::min(input_tokens, request.params.estimated_cache_read_input_tokens);
  const std::uint64_t write = std::min(input_tokens - read, request.params.estimated_cache_write_input_tokens);
  return {read, write};
}

}  // namespace halyn_inference
