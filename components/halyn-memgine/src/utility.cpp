#include "halyn/memgine/utility.hpp"

#include <algorithm>
#include <cmath>

#include "halyn/core/stable_merge.hpp"

namespace halyn_memgine::utility {

namespace json = halyn_core::json;

const json::Record<ScoredCandidate>& json_record(std::type_identity<ScoredCandidate>) {
  using T = ScoredCandidate;
  static const json::Record<T> record("ScoredCandidate", {
      json::field("id", &T::id),
      json::field("score", &T::score),
      json::field("relevance", &T::relevance),
      json::field("utility", &T::utility),
  });
  return record;
}

std::vector<ScoredCandidate> rank_ucb(std::span<const Candidate> candidates, double exploration,
                                      double utility_weight) {
  const double w = std::clamp(utility_weight, 0.0, 1.0);
  std::vector<ScoredCandidate> scored;
  scored.reserve(candidates.size());
  for (const Candidate& c : candidates) {
    const double n = c.alpha + c.beta;
    const double mean = c.alpha / n;
    const double variance = (c.alpha * c.beta) / (n * n * (n + 1));
    const double utility = std::clamp(mean + exploration * std::sqrt(variance), 0.0, 1.0);
    scored.push_back({c.id, utility * w + c.relevance * (1 - w), c.relevance, utility});
  }
  halyn_core::stable_merge_sort(scored, [](const ScoredCandidate& a, const ScoredCandidate& b) {
    return a.score > b.score || (!(b.score > a.score) && a.id < b.id);
  });
  return scored;
}

}  // namespace halyn_memgine::utility
