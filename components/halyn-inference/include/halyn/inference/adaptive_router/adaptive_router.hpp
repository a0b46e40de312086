// The adaptive router: chooses the model of a text generation whose caller
// named none. From the prompt, the request's token estimates, an optional
// intent hint and the call's registry snapshot it keeps the rows that can
// serve the request at all, narrows them by exclusions, policy and context
// size, scores the survivors (scoring.hpp), draws one by Thompson sampling
// (or takes the best score for workload `quality`), and answers an
// `AdaptiveRoutingDecision`: the choice, its fallbacks in order, every
// scored candidate, a reason and the classification behind it.
//
// Routing never fails. With no eligible row it answers a cold-start choice
// (vision fallback, quality-first, local, capable, else a default by
// complexity: "Qwen3-0.6B", "Qwen3-1.7B", "Qwen3-4B", or the configured
// complex default); when strict exclusions leave nothing it answers the
// empty no-eligible decision, which the pipeline turns into its error.
//
// Eligibility, in order, the first failing check rejecting a row: every
// required capability; no "mlx-vlm-cli" row unless vision is needed;
// usable (an OpenRouter row when a credential source is in effect, any
// other row when available); ready, when readiness is required; a local
// row within the memory budget; latency and price caps; local rows only
// when local models are enabled; not rate limited (reported to the
// observer); its circuit breaker allows it (a refusal is reported to the
// observer with the breaker's end).
//
// The router changes no state of its own; the only state it moves is the
// circuit breakers', through `allow_request` (which may pick this call's
// row as an open breaker's probe). Scores are sorted by a stable merge that
// tolerates scores that are not numbers, never `std::stable_sort`. Events
// go to target "halyn_inference::adaptive_router".
//
// Thread-safety: `route_with_exclusion_observer` may run on many threads at
// once; each call reads the tracker its caller keeps read-locked and takes
// the breakers' lock for one row's check at a time (never while the
// observer runs). Random numbers come from the calling thread's generator.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/inference/adaptive_router/code_symbol_parser.hpp"
#include "halyn/inference/adaptive_router/openrouter_gateway.hpp"
#include "halyn/inference/adaptive_router/scoring.hpp"
#include "halyn/inference/adaptive_router/task_complexity.hpp"
#include "halyn/inference/intent.hpp"
#include "halyn/inference/outcome/outcome_tracker.hpp"
#include "halyn/inference/registry/unified_registry.hpp"
#include "halyn/inference/breakers/circuit_breaker.hpp"

namespace halyn_inference::adaptive_router {

// The settings the engine's builder gives the router; these defaults are
// the ones it uses when the host sets nothing.
struct AdaptiveRouterSettings {
  // The no-candidate cold start's model for Complex prompts.
  std::string complex_default_model = "Qwen3-8B";
  // A local row is eligible only when its declared size is below this (one
  // that declares none, only when this is not 0).
  std::uint64_t local_ram_budget_mb = 16384;
  // Rows whose known p50 latency is greater are ineligible.
  std::optional<std::uint64_t> max_latency_ms;
  // Rows whose output price per 1,000 tokens (USD) is greater are
  // ineligible.
  std::optional<double> max_cost_per_1k;
  // Calls after which observed latency replaces the catalog's; also where
  // Thompson sampling calls a choice ProfileBased.
  std::uint64_t latency_trust_calls = 10;
  // The weight of a candidate's score as pseudo-observations in Thompson
  // sampling.
  double thompson_prior_strength = 4.0;
  // Observations, and their `ema_quality`, that prove a local model in the
  // quality-first bootstrap.
  std::uint64_t bootstrap_min_calls = 5;
  double bootstrap_quality_threshold = 0.7;
  // Local sources are eligible (and earn their source bonus) only when set.
  bool local_models_enabled = true;
  // Prefer trusted quality remotes until a local model is proven.
  bool quality_first_bootstrap = false;
};

// The engine's circuit breakers behind the one lock the router and the
// pipeline share.
struct SharedCircuitBreakers {
  explicit SharedCircuitBreakers(breakers::CircuitBreakerRegistry registry) : registry(std::move(registry)) {}
  std::mutex lock;
  breakers::CircuitBreakerRegistry registry;
};

enum class RouterExclusionKind : std::uint8_t { rate_limited, circuit_open };

struct RouterExclusion {
  std::optional<std::uint64_t> blocked_until;  // Unix seconds; none for rate limits
  std::string model_id;
  RouterExclusionKind kind = RouterExclusionKind::rate_limited;
  friend bool operator==(const RouterExclusion&, const RouterExclusion&) = default;
};

// Called on the routing thread, any number of times per call; must not wait
// for the tracker's write lock.
using ExclusionObserver = std::function<void(RouterExclusion)>;

struct RouteRequest {
  std::string_view prompt;
  std::uint64_t estimated_total_tokens = 0;  // input plus max_tokens, saturating
  std::uint64_t estimated_input_tokens = 0;
  std::uint64_t max_output_tokens = 0;
  std::uint64_t cache_read_tokens = 0;
  std::uint64_t cache_write_tokens = 0;
  const intent::IntentHint* intent = nullptr;
  const registry::UnifiedRegistry* registry = nullptr;  // required
  const outcome::OutcomeTracker* tracker = nullptr;     // required, read-locked by the caller
  RoutingWorkload workload = RoutingWorkload::interactive;
  bool has_tools = false;
  bool needs_vision = false;
};

struct RouteCandidate {
  std::string model_id;
  double reliability = 0;
  double score = 0;
  bool selected = false;
  bool in_band = false;  // every candidate when no band was formed
  friend bool operator==(const RouteCandidate&, const RouteCandidate&) = default;
};

struct AdaptiveRoutingDecision {
  std::string model_id;    // empty in the no-eligible decision
  std::string model_name;  // the row's name, else the id
  std::string reason;
  std::vector<std::string> fallbacks;
  std::vector<RouteCandidate> candidates;  // in score order
  double confidence = 0;
  std::uint64_t context_window = 0;  // 0 when the row is not in the registry
  bool compaction_needed = false;
  TaskComplexity complexity = TaskComplexity::simple;
  RoutingStrategy strategy = RoutingStrategy::schema_based;
  InferenceTask task = InferenceTask::generate;
};

class AdaptiveRouter {
 public:
  // `parser` and `gateway` must outlive the router.
  AdaptiveRouter(AdaptiveRouterSettings settings, std::shared_ptr<SharedCircuitBreakers> circuit_breakers,
                 const CodeSymbolParser& parser = no_code_symbol_parser(),
                 const OpenRouterGateway& gateway = process_openrouter_gateway());

  // Routes with the workload the hint asks for: high_stakes gives quality,
  // else prefer_fast fastest, else prefer_quality quality, else
  // prefer_local local_preferred; without any, the request's workload.
  AdaptiveRoutingDecision route_with_exclusion_observer(const RouteRequest& request,
                                                        const ExclusionObserver& observer) const;

  AdaptiveRoutingDecision route_inner_with_intent(const RouteRequest& request, RoutingWorkload workload,
                                                  const ExclusionObserver& observer) const;

  // Each excluded text, and the id of the row it names (exact id, else the
  // first row whose name matches ignoring ASCII case).
  static std::set<std::string, std::less<>> build_exclude_set(const intent::IntentHint* intent,
                                                              const registry::UnifiedRegistry& registry);

  static AdaptiveRoutingDecision no_eligible_model_decision(TaskComplexity complexity, InferenceTask task,
                                                            std::size_t excluded_count);

  const AdaptiveRouterSettings& settings() const { return settings_; }
  const std::shared_ptr<SharedCircuitBreakers>& circuit_breakers() const { return circuit_breakers_; }
  // The parser complexity assessments of this router use.
  const CodeSymbolParser& code_symbol_parser() const { return *parser_; }

 private:
  struct Pass;
  std::vector<const schema::ModelSchema*> eligible(const Pass& pass, bool require_ready,
                                                   const ExclusionObserver& observer) const;
  bool admits(const schema::ModelSchema& row, const Pass& pass, bool require_ready,
              const ExclusionObserver& observer) const;
  AdaptiveRoutingDecision cold_start_decision(const Pass& pass) const;

  // The steps of a route, in the order route_inner_with_intent takes them,
  // and what its ranking steps leave for the choice and the decision.
  struct Ranking;
  Pass pass_for(const RouteRequest& request, RoutingWorkload workload) const;
  std::vector<const schema::ModelSchema*> eligible_relaxing_multi_tool(Pass& pass,
                                                                       const ExclusionObserver& observer) const;
  // Drops the excluded candidates unless none would be left; false when
  // none would be and the exclusions are strict.
  static bool keep_unexcluded(const Pass& pass, std::vector<const schema::ModelSchema*>& candidates);
  void prefer_trusted_quality(const Pass& pass, std::vector<const schema::ModelSchema*>& candidates) const;
  static void fit_prompt(const Pass& pass, Ranking& ranking);
  void score(const Pass& pass, Ranking& ranking) const;
  static void form_outcome_band(const Pass& pass, Ranking& ranking);
  void choose(const Pass& pass, Ranking& ranking) const;
  static AdaptiveRoutingDecision decision_of(const Pass& pass, Ranking& ranking);

  AdaptiveRouterSettings settings_;
  std::shared_ptr<SharedCircuitBreakers> circuit_breakers_;
  const CodeSymbolParser* parser_;
  const OpenRouterGateway* gateway_;
};

}  // namespace halyn_inference::adaptive_router
