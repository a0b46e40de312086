// Utility-aware ranking of memory-retrieval candidates: relevance blended
// with an upper confidence bound of how useful a candidate has been, the
// mean of a Beta(alpha, beta) record of successes and failures plus an
// exploration bonus of `exploration` standard deviations, so rarely tried
// candidates get a chance.
//
// The result is sorted by score, highest first; equal scores, and scores
// that compare with nothing (NaN), are ordered by id in byte order. The sort
// stays sound whatever the scores are.
//
// Thread-safety: a pure function over its arguments; the records are values.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "halyn/core/record.hpp"

namespace halyn_memgine::utility {

struct Candidate {
  std::string id;
  double relevance = 0.0;
  double alpha = 1.0;  // successes + 1
  double beta = 1.0;   // failures + 1
};

struct ScoredCandidate {
  std::string id;
  double score = 0.0;
  double relevance = 0.0;  // as given, never clamped
  double utility = 0.0;    // the bound clamped to [0, 1]
};

const halyn_core::json::Record<ScoredCandidate>& json_record(std::type_identity<ScoredCandidate>);

// score = utility × w + relevance × (1 − w), w the weight clamped to [0, 1].
std::vector<ScoredCandidate> rank_ucb(std::span<const Candidate> candidates, double exploration,
                                      double utility_weight);

}  // namespace halyn_memgine::utility
