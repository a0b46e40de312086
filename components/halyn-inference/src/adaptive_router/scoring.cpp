#include "halyn/inference/adaptive_router/scoring.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "halyn/core/log.hpp"
#include "halyn/core/stable_merge.hpp"
#include "halyn/inference/adaptive_router/random.hpp"
#include "halyn/inference/registry/builtin_catalog.hpp"
#include "halyn/inference/registry/unified_registry.hpp"
#include "adaptive_router/rows.hpp"

namespace halyn_inference::adaptive_router {
namespace {

using schema::ModelSchema;
using schema::ModelSource;
using rows::has_tag;
using rows::kLogTarget;
using registry::is_local_source;

constexpr double kLatencyScaleMs = 10000.0;
constexpr double kCostScalePer1k = 0.1;
constexpr double kSourceLocalBonus = 0.15;
constexpr double kVllmBonus = 0.2;
constexpr double kPrivateLowLatencyBonus = 0.12;
constexpr double kContextBonus = 0.1;
constexpr double kContextPenalty = -0.15;
constexpr double kBetaFloor = 0.01;

struct Weights {
  double quality;
  double speed;
  double cost;
};

Weights weights_for(InferenceTask task, RoutingWorkload workload) {
  const bool code = task == InferenceTask::code;
  switch (workload) {
    case RoutingWorkload::interactive: return code ? Weights{0.62, 0.28, 0.10} : Weights{0.45, 0.40, 0.15};
    case RoutingWorkload::batch: return {0.60, 0.15, 0.25};
    case RoutingWorkload::background: return {0.65, 0.05, 0.30};
    case RoutingWorkload::local_preferred: return code ? Weights{0.62, 0.28, 0.10} : Weights{0.55, 0.20, 0.25};
    case RoutingWorkload::fastest: return {0.10, 0.85, 0.05};
    case RoutingWorkload::quality: return {0.85, 0.05, 0.10};
  }
  return {0.45, 0.40, 0.15};
}

double workload_local_bonus(RoutingWorkload workload) {
  switch (workload) {
    case RoutingWorkload::batch: return 0.08;
    case RoutingWorkload::background: return 0.15;
    case RoutingWorkload::local_preferred:
    case RoutingWorkload::fastest: return 0.2;
    case RoutingWorkload::interactive:
    case RoutingWorkload::quality: return 0.0;
  }
  return 0.0;
}

bool latency_sensitive(RoutingWorkload workload) {
  return workload == RoutingWorkload::interactive || workload == RoutingWorkload::local_preferred ||
         workload == RoutingWorkload::fastest;
}

// The sources whose quality is judged by trust tier and tags, not by size.
bool is_remote_quality_source(const ModelSource& source) {
  return std::holds_alternative<ModelSource::RemoteApi>(source) ||
         std::holds_alternative<ModelSource::CodexCli>(source) ||
         std::holds_alternative<ModelSource::VllmMlx>(source) ||
         std::holds_alternative<ModelSource::Proprietary>(source);
}

double clamp01(double value) { return std::clamp(value, 0.0, 1.0); }

double speed_of_latency(double latency_ms) { return clamp01(1.0 - latency_ms / kLatencyScaleMs); }

const outcome::ModelProfile* profile_of(const outcome::OutcomeTracker& tracker, std::string_view id) {
  const auto it = tracker.profiles().find(id);
  return it == tracker.profiles().end() ? nullptr : &it->second;
}

// The prior moved toward what the tracker observed, by n / (n + 4).
double observation_blend(double prior, const outcome::ModelProfile* profile, InferenceTask task) {
  if (profile == nullptr) return prior;
  double ema = profile->ema_quality;
  std::uint64_t samples = profile->prior_sample_size;
  std::uint64_t observations = profile->quality_observations;
  if (const outcome::TaskStats* stats = profile->task_stats_of(task)) {
    ema = stats->ema_quality;
    samples = stats->prior_sample_size;
    observations = stats->quality_observations;
  }
  const double n = static_cast<double>(samples) + 2.0 * static_cast<double>(observations);
  return clamp01(prior + (ema - prior) * n / (n + 4.0));
}

double speed_prior(const ModelSchema& row) {
  if (is_local_source(row.source)) {
    if (!row.performance.tokens_per_second) return 0.5;
    double tps = *row.performance.tokens_per_second;
    if (has_tag(row, "moe") && !row.performance.latency_p50_ms) {
      tps *= std::holds_alternative<ModelSource::Mlx>(row.source) ? 0.5 : 0.1;
    }
    return speed_of_latency(tps > 0 ? 200.0 / tps * 1000.0 : kLatencyScaleMs);
  }
  if (!row.performance.latency_p50_ms) return 0.3;
  return speed_of_latency(static_cast<double>(*row.performance.latency_p50_ms));
}

double observed_speed(double prior, const outcome::ModelProfile& profile, InferenceTask task,
                      std::uint64_t trust_calls) {
  const std::uint64_t n = profile.total_calls;
  const outcome::TaskStats* stats = profile.task_stats_of(task);
  const bool usable = stats != nullptr && (stats->calls > 0 || stats->avg_latency_ms > 0);
  const auto mean_latency = [&] {
    return static_cast<double>(profile.total_latency_ms) / static_cast<double>(n);
  };
  if (n < trust_calls) {
    if (n == 0) return stats != nullptr && stats->avg_latency_ms > 0 ? speed_of_latency(stats->avg_latency_ms) : prior;
    const double latency = usable ? stats->avg_latency_ms : mean_latency();
    const double share = static_cast<double>(n) / static_cast<double>(trust_calls);
    return prior * (1.0 - share) + speed_of_latency(latency) * share;
  }
  if (usable) return speed_of_latency(stats->avg_latency_ms);
  return n == 0 ? 1.0 : speed_of_latency(mean_latency());
}

double cost_score(const ModelSchema& row, const TokenCounts& tokens) {
  if (is_local_source(row.source)) return 1.0;
  if (!row.cost.output_per_mtok) return 0.5;
  double per_1k = 0;
  if (tokens.input == 0 && tokens.output == 0 && tokens.cache_read == 0 && tokens.cache_write == 0) {
    per_1k = *row.cost.output_per_mtok / 1000.0;
  } else {
    const double usd = row.cost.estimated_usd(tokens.input, tokens.output, tokens.cache_read, tokens.cache_write);
    const double billed = std::max(static_cast<double>(tokens.input) + static_cast<double>(tokens.output), 1.0);
    per_1k = usd * 1000.0 / billed;
  }
  return clamp01(1.0 - per_1k / kCostScalePer1k);
}

double bonuses(const ModelSchema& row, RoutingWorkload workload, const ScoringSettings& settings) {
  if (workload == RoutingWorkload::quality) return 0.0;
  const bool local = is_local_source(row.source);
  double bonus = 0.0;
  if (latency_sensitive(workload)) {
    if (settings.local_models_enabled && local && halyn_core::log::enabled()) {
      halyn_core::log::debug(kLogTarget,
                             "LOCAL_BONUS suppressed: no GPU backend on this host (Intel Mac or halyn_skip_mlx) for "
                             "a latency-sensitive workload; cloud models will rank higher",
                             {{"model", row.id}});
    }
  } else if (settings.local_models_enabled && local) {
    bonus += kSourceLocalBonus;
  }
  if (local) bonus += workload_local_bonus(workload);
  if (std::holds_alternative<ModelSource::VllmMlx>(row.source) ||
      std::holds_alternative<ModelSource::ManagedVllmMlx>(row.source)) {
    bonus += kVllmBonus;
  }
  if (has_tag(row, "low_latency") && has_tag(row, "private")) bonus += kPrivateLowLatencyBonus;
  return bonus;
}

double context_term(std::uint64_t context_length, std::uint64_t total_tokens) {
  if (context_length == 0 || total_tokens == 0) return 0.0;
  const double ratio = static_cast<double>(context_length) / static_cast<double>(total_tokens);
  if (ratio < 1.0) return kContextPenalty;
  return kContextBonus * (std::min(ratio, 4.0) - 1.0) / 3.0;
}

double benchmark_value(const ModelSchema& row, const schema::BenchmarkScore& benchmark, const FrontierRefs& refs) {
  const auto ref = refs.find(benchmark.name);
  if (ref != refs.end() && ref->second > 0) {
    if (benchmark.score > ref->second) {
      halyn_core::log::warn(kLogTarget,
                            "model scores ABOVE the catalog frontier_ref — re-anchor candidate: update "
                            "builtin_catalog.json so this benchmark's champion calibrates the quality tier",
                            {{"model", row.id},
                             {"benchmark", benchmark.name},
                             {"score", benchmark.score},
                             {"frontier_ref", ref->second}});
    }
    return 0.4 + 0.52 * clamp01(benchmark.score / ref->second);
  }
  return is_local_source(row.source) ? std::clamp(benchmark.score, 0.3, 0.6) : std::clamp(benchmark.score, 0.4, 0.92);
}

double quality_by_size(std::optional<std::uint64_t> size_mb) {
  if (!size_mb || *size_mb == 0) return 0.35;
  if (*size_mb < 1000) return 0.3;
  if (*size_mb < 2000) return 0.38;
  if (*size_mb < 3000) return 0.45;
  if (*size_mb < 6000) return 0.52;
  return 0.6;
}

}  // namespace

std::string_view debug_name(RoutingStrategy strategy) {
  switch (strategy) {
    case RoutingStrategy::schema_based: return "SchemaBased";
    case RoutingStrategy::profile_based: return "ProfileBased";
    case RoutingStrategy::exploration: return "Exploration";
    case RoutingStrategy::explicit_choice: return "Explicit";
  }
  return "";
}

std::string_view debug_name(InferenceTask task) {
  switch (task) {
    case InferenceTask::generate: return "Generate";
    case InferenceTask::embed: return "Embed";
    case InferenceTask::classify: return "Classify";
    case InferenceTask::code: return "Code";
    case InferenceTask::reasoning: return "Reasoning";
  }
  return "";
}

double schema_quality_estimate(const ModelSchema& row) {
  // The references are computed only once a row with benchmarks asks.
  if (!row.public_benchmarks.empty()) return schema_quality_estimate(row, benchmark_frontier_refs());
  return schema_quality_estimate(row, FrontierRefs{});
}

double schema_quality_estimate(const ModelSchema& row, const FrontierRefs& refs) {
  if (!row.public_benchmarks.empty()) {
    double sum = 0.0;
    for (const auto& benchmark : row.public_benchmarks) sum += benchmark_value(row, benchmark, refs);
    return clamp01(sum / static_cast<double>(row.public_benchmarks.size()));
  }
  if (!is_remote_quality_source(row.source)) return quality_by_size(row.cost.size_mb);
  if (row.trust_tier == schema::TrustTier::community) return 0.48;
  if (has_tag(row, "openrouter")) {
    if (has_tag(row, "frontier")) return 0.85;
    return has_tag(row, "balanced") ? 0.72 : 0.6;
  }
  return 0.6;
}

double reliability(const ModelSchema& row, InferenceTask task, const outcome::OutcomeTracker& tracker) {
  return observation_blend(schema_quality_estimate(row), profile_of(tracker, row.id), task);
}

double score_model(const ModelSchema& row, InferenceTask task, const outcome::OutcomeTracker& tracker,
                   RoutingWorkload workload, const TokenCounts& tokens, const ScoringSettings& settings) {
  const outcome::ModelProfile* profile = profile_of(tracker, row.id);
  const Weights w = weights_for(task, workload);
  const double quality = observation_blend(schema_quality_estimate(row), profile, task);
  double speed = speed_prior(row);
  if (profile != nullptr) speed = observed_speed(speed, *profile, task, settings.latency_trust_calls);
  const double cost = cost_score(row, tokens);
  return w.quality * quality + w.speed * speed + w.cost * cost + bonuses(row, workload, settings);
}

std::vector<ScoredModel> score_candidates_context_aware(const std::vector<const ModelSchema*>& candidates,
                                                        InferenceTask task, RoutingWorkload workload,
                                                        const TokenCounts& tokens,
                                                        std::uint64_t estimated_total_tokens,
                                                        const outcome::OutcomeTracker& tracker,
                                                        const ScoringSettings& settings) {
  std::vector<ScoredModel> scored;
  scored.reserve(candidates.size());
  for (const ModelSchema* row : candidates) {
    const double score = score_model(*row, task, tracker, workload, tokens, settings) +
                         context_term(row->context_length, estimated_total_tokens);
    scored.push_back(ScoredModel{row->id, score});
  }
  // A NaN compares equal to everything, which is no strict weak order.
  halyn_core::stable_merge_sort(scored, [](const ScoredModel& a, const ScoredModel& b) { return a.score > b.score; });
  return scored;
}

bool is_trusted_quality_remote(const ModelSchema& row, const OpenRouterGateway& gateway) {
  if (!is_remote_quality_source(row.source) || row.trust_tier != schema::TrustTier::curated) return false;
  const bool known_provider = row.provider == "openai" || row.provider == "google" || row.provider == "anthropic" ||
                              row.provider == "openrouter" || gateway.is_managed_gateway_row(row);
  return known_provider && !row.has_capability(schema::ModelCapability::speech_to_text) &&
         !row.has_capability(schema::ModelCapability::text_to_speech);
}

FrontierRefs compute_frontier_refs(const std::vector<ModelSchema>& rows) {
  struct Seen {
    double best = 0.0;
    bool frontier = false;
  };
  std::map<std::string, Seen, std::less<>> seen;
  for (const auto& row : rows) {
    const bool frontier = has_tag(row, "frontier");
    for (const auto& benchmark : row.public_benchmarks) {
      Seen& entry = seen[benchmark.name];
      entry.best = std::max(entry.best, benchmark.score);
      entry.frontier = entry.frontier || frontier;
    }
  }
  FrontierRefs refs;
  for (const auto& [name, entry] : seen) {
    if (entry.frontier) {
      refs.emplace(name, entry.best);
      continue;
    }
    halyn_core::log::warn(kLogTarget,
                          "benchmark has no frontier-class carrier in the catalog — refusing to self-anchor "
                          "(uncalibrated clamp). Add a frontier-tagged model that carries it, or an explicit "
                          "reference, before it can calibrate the quality tier",
                          {{"benchmark", name}});
  }
  return refs;
}

const FrontierRefs& benchmark_frontier_refs() {
  // The built-in rows, not the live registry: references stay fixed for the
  // life of the process whatever is registered later.
  static const FrontierRefs refs = compute_frontier_refs(registry::builtin_catalog());
  return refs;
}

std::pair<std::string, RoutingStrategy> select_with_thompson_sampling(std::uint64_t latency_trust_calls,
                                                                      const std::vector<ScoredModel>& scored,
                                                                      const outcome::OutcomeTracker& tracker,
                                                                      double prior_strength) {
  if (scored.empty()) return {std::string(), RoutingStrategy::schema_based};
  RandomGenerator& rng = thread_random_generator();
  const ScoredModel* choice = &scored.front();
  RoutingStrategy strategy = RoutingStrategy::schema_based;
  double best = -std::numeric_limits<double>::infinity();
  const auto floored = [](double value) { return std::isnan(value) ? kBetaFloor : std::max(value, kBetaFloor); };
  for (const auto& entry : scored) {
    // A score that is not a number stays one, and so floors both parameters.
    const double g = clamp01(entry.score);
    const outcome::ModelProfile* profile = profile_of(tracker, entry.model_id);
    const double successes = profile ? static_cast<double>(profile->success_count) : 0.0;
    const double failures = profile ? static_cast<double>(profile->fail_count) : 0.0;
    const double x = sample_gamma(rng, floored(prior_strength * g + successes));
    const double y = sample_gamma(rng, floored(prior_strength * (1.0 - g) + failures));
    const double sample = x + y == 0.0 ? 0.5 : x / (x + y);
    if (!(sample > best)) continue;
    best = sample;
    choice = &entry;
    if (profile != nullptr && profile->total_calls >= latency_trust_calls) {
      strategy = RoutingStrategy::profile_based;
    } else if (profile != nullptr && profile->total_calls >= 1) {
      strategy = RoutingStrategy::exploration;
    } else {
      strategy = RoutingStrategy::schema_based;
    }
  }
  return {choice->model_id, strategy};
}

}  // namespace halyn_inference::adaptive_router
