// The numeric side of routing: a catalog row's score for a request, its
// quality estimate before and after observation, the rows trusted for
// quality, and the Thompson draw over a scored list.
//
// Score = w_quality x quality + w_speed x speed + w_cost x cost + bonuses,
// weights by task (Code, or any other) and workload:
//
//   workload         Code q / s / c        other q / s / c
//   interactive      0.62 / 0.28 / 0.10    0.45 / 0.40 / 0.15
//   batch            0.60 / 0.15 / 0.25    0.60 / 0.15 / 0.25
//   background       0.65 / 0.05 / 0.30    0.65 / 0.05 / 0.30
//   local_preferred  0.62 / 0.28 / 0.10    0.55 / 0.20 / 0.25
//   fastest          0.10 / 0.85 / 0.05    0.10 / 0.85 / 0.05
//   quality          0.85 / 0.05 / 0.10    0.85 / 0.05 / 0.10
//
// Quality is the schema estimate blended toward the observed `ema_quality`
// by n / (n + 4), n = prior samples + 2 x observations (of the task's
// statistics when the profile has them). Speed starts from the catalog
// (latency over a 10 s scale, or 200 tokens at the declared throughput;
// 0.3 for a remote row without latency, 0.5 for a local row without
// throughput) and moves toward observed latency over `latency_trust_calls`
// calls. Cost is 1 for local rows, 0.5 without an output price, else
// 1 - (USD per 1,000 tokens) / 0.1. The bonuses (none for workload
// `quality`): local sources 0.15 when local models are enabled, but not for
// the latency-sensitive workloads (interactive, local_preferred, fastest);
// a workload bonus for local rows (batch 0.08, background 0.15,
// local_preferred and fastest 0.2); 0.2 for vllm-mlx sources; 0.12 for rows
// tagged both "low_latency" and "private".
//
// Local sources are registry::is_local_source's. Remote sources (for quality): remote_api,
// codex_cli, vllm_mlx, proprietary.
//
// Benchmarks are measured against frontier references computed once per
// process from the built-in catalog (a benchmark counts only when some
// frontier-tagged row carries it). Events go to target
// "halyn_inference::adaptive_router".
//
// Thread-safety: pure functions apart from reading the tracker (which the
// caller keeps read-locked), the one-time frontier references and the
// calling thread's random generator.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "halyn/inference/adaptive_router/openrouter_gateway.hpp"
#include "halyn/inference/outcome/outcome_tracker.hpp"
#include "halyn/inference/schema/model_schema.hpp"
#include "halyn/inference/tasks/generate_request.hpp"

namespace halyn_inference::adaptive_router {

using outcome::InferenceTask;
using tasks::generate::RoutingWorkload;

enum class RoutingStrategy : std::uint8_t { schema_based, profile_based, exploration, explicit_choice };

// "SchemaBased", "ProfileBased", "Exploration", "Explicit".
std::string_view debug_name(RoutingStrategy strategy);
// "Generate", "Embed", "Classify", "Code", "Reasoning".
std::string_view debug_name(InferenceTask task);

// The router's settings that scoring reads.
struct ScoringSettings {
  std::uint64_t latency_trust_calls = 10;
  bool local_models_enabled = true;
};

// The request's token estimates; `output` is its `max_tokens`.
struct TokenCounts {
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t cache_read = 0;
  std::uint64_t cache_write = 0;
};

struct ScoredModel {
  std::string model_id;
  double score = 0;
  friend bool operator==(const ScoredModel&, const ScoredModel&) = default;
};

using FrontierRefs = std::map<std::string, double, std::less<>>;

double score_model(const schema::ModelSchema& row, InferenceTask task, const outcome::OutcomeTracker& tracker,
                   RoutingWorkload workload, const TokenCounts& tokens, const ScoringSettings& settings);

// One entry per candidate: its score plus a context term (c = its context
// length, t = `estimated_total_tokens`; 0 when either is 0, -0.15 when
// c < t, else 0.1 x (min(c / t, 4) - 1) / 3), highest first, ties (and any
// score that is not a number) keeping candidate order.
std::vector<ScoredModel> score_candidates_context_aware(const std::vector<const schema::ModelSchema*>& candidates,
                                                        InferenceTask task, RoutingWorkload workload,
                                                        const TokenCounts& tokens,
                                                        std::uint64_t estimated_total_tokens,
                                                        const outcome::OutcomeTracker& tracker,
                                                        const ScoringSettings& settings);

// In [0, 1]: the benchmarks' mean (0.4 + 0.52 x score / frontier, or the
// score clamped to [0.3, 0.6] local and [0.4, 0.92] remote without a
// frontier); without benchmarks, local rows by size and remote rows by
// trust tier and gateway tags. Against `benchmark_frontier_refs()`, or the
// references given.
double schema_quality_estimate(const schema::ModelSchema& row);
double schema_quality_estimate(const schema::ModelSchema& row, const FrontierRefs& refs);

// The schema estimate blended with the observations of `task`.
double reliability(const schema::ModelSchema& row, InferenceTask task, const outcome::OutcomeTracker& tracker);

// A curated remote row of openai, google, anthropic or openrouter (or a
// managed gateway row) that is no speech model.
bool is_trusted_quality_remote(const schema::ModelSchema& row, const OpenRouterGateway& gateway);

// For each benchmark name, the best score any row gives it, kept only when
// a row tagged "frontier" carries it (a WARN names each name left out).
FrontierRefs compute_frontier_refs(const std::vector<schema::ModelSchema>& rows);

// `compute_frontier_refs` of the built-in catalog, computed on first use.
const FrontierRefs& benchmark_frontier_refs();

// One Beta(k g + successes, k (1 - g) + failures) draw per entry (g the
// score clamped to [0, 1], k `prior_strength`, parameters floored at 0.01),
// on the calling thread's generator; the highest draw wins (the first on a
// tie). Its strategy: ProfileBased from `latency_trust_calls` calls,
// Exploration from one call, else SchemaBased. An empty list gives
// ("", SchemaBased).
std::pair<std::string, RoutingStrategy> select_with_thompson_sampling(std::uint64_t latency_trust_calls,
                                                                      const std::vector<ScoredModel>& scored,
                                                                      const outcome::OutcomeTracker& tracker,
                                                                      double prior_strength);

}  // namespace halyn_inference::adaptive_router
