#include "halyn/inference/adaptive_router/adaptive_router.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "halyn/core/log.hpp"
#include "halyn/core/text.hpp"
#include "adaptive_router/rows.hpp"

namespace halyn_inference::adaptive_router {
namespace {

using schema::ApiProtocol;
using schema::ModelCapability;
using schema::ModelSchema;
using schema::ModelSource;
using registry::is_local_source;

// Reliabilities this close to the best are in the outcome-first band (the
// band is 0.02; the slack keeps a difference of exactly 0.02 inside it).
constexpr double kBand = 0.02;
constexpr double kBandSlack = 0.020000001;

bool is_openrouter_row(const ModelSchema& row) {
  const auto* remote = std::get_if<ModelSource::RemoteApi>(&row.source);
  return remote != nullptr && remote->protocol == ApiProtocol::open_router;
}

// The row an id or name resolves to: exact id first, then the name ignoring
// ASCII case.
const ModelSchema* resolve(const registry::UnifiedRegistry& registry, std::string_view model) {
  if (const ModelSchema* row = registry.get(model)) return row;
  return registry.find_by_name(model);
}

InferenceTask task_of(const intent::IntentHint* hint, TaskComplexity complexity) {
  if (hint != nullptr && hint->task) {
    switch (*hint->task) {
      case intent::TaskHint::chat: return InferenceTask::generate;
      case intent::TaskHint::classify: return InferenceTask::classify;
      case intent::TaskHint::reasoning: return InferenceTask::reasoning;
      case intent::TaskHint::code: return InferenceTask::code;
    }
  }
  switch (complexity) {
    case TaskComplexity::code: return InferenceTask::code;
    case TaskComplexity::complex: return InferenceTask::reasoning;
    case TaskComplexity::simple:
    case TaskComplexity::medium: break;
  }
  return InferenceTask::generate;
}

ModelCapability capability_of(InferenceTask task) {
  switch (task) {
    case InferenceTask::generate: return ModelCapability::generate;
    case InferenceTask::embed: return ModelCapability::embed;
    case InferenceTask::classify: return ModelCapability::classify;
    case InferenceTask::code: return ModelCapability::code;
    case InferenceTask::reasoning: return ModelCapability::reasoning;
  }
  return ModelCapability::generate;
}

void add_once(std::vector<ModelCapability>& list, ModelCapability capability) {
  if (std::find(list.begin(), list.end(), capability) == list.end()) list.push_back(capability);
}

std::size_t occurrences(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

// A request with tools that asks for several edits at once.
bool asks_for_several_steps(std::string_view prompt) {
  const std::string lowered = halyn_core::to_lowercase(prompt);
  int numbered = 0;
  for (char digit = '1'; digit <= '5'; ++digit) {
    const std::string closing = {digit, ')', ' '};
    const std::string dotted = {digit, '.', ' '};
    if (lowered.contains(closing) || lowered.contains(dotted)) ++numbered;
  }
  if (numbered > 1) return true;
  if (halyn_core::contains_any(lowered, {"multiple edits", "several changes", "three changes", "two changes",
                                         "all of the following", "each of these", "do both", "do all", "and also",
                                         "additionally", "as well as", "then also"})) {
    return true;
  }
  std::size_t bullets = 0;
  for (std::string_view verb : {"- add ", "- update ", "- change ", "- remove ", "- fix ", "- edit ", "- implement ",
                                "- create "}) {
    bullets += occurrences(lowered, verb);
  }
  return bullets > 1;
}

bool carries_all(const ModelSchema& row, const std::vector<ModelCapability>& required) {
  return std::all_of(required.begin(), required.end(),
                     [&](ModelCapability capability) { return row.has_capability(capability); });
}

double output_price_per_1k(const ModelSchema& row) {
  return row.cost.output_per_mtok ? *row.cost.output_per_mtok / 1000.0 : 0.0;
}

halyn_core::json::Json id_list(const std::vector<const ModelSchema*>& rows) {
  auto ids = halyn_core::json::Json::array();
  for (const ModelSchema* row : rows) ids.push_back(row->id);
  return ids;
}

halyn_core::json::Json scored_list(const std::vector<ScoredModel>& scored) {
  auto list = halyn_core::json::Json::array();
  for (const auto& entry : scored) list.push_back(halyn_core::json::Json::array({entry.model_id, entry.score}));
  return list;
}

// The best-scored entry, the last among equal maxima.
const ScoredModel& highest_score(const std::vector<ScoredModel>& scored) {
  const ScoredModel* best = &scored.front();
  for (const auto& entry : scored) {
    if (entry.score >= best->score) best = &entry;
  }
  return *best;
}

}  // namespace

// What one routing call has settled before its eligibility passes.
struct AdaptiveRouter::Pass {
  const RouteRequest& request;
  RoutingWorkload workload;
  TaskComplexity complexity;
  InferenceTask task;
  std::vector<ModelCapability> required;
  std::set<std::string, std::less<>> excluded;
  bool strict = false;
  bool openrouter_source = false;
  // The registry's rows in its listing order, listed once for the call.
  std::vector<const ModelSchema*> rows;
};

AdaptiveRouter::AdaptiveRouter(AdaptiveRouterSettings settings,
                               std::shared_ptr<SharedCircuitBreakers> circuit_breakers,
                               const CodeSymbolParser& parser, const OpenRouterGateway& gateway)
    : settings_(std::move(settings)),
      circuit_breakers_(std::move(circuit_breakers)),
      parser_(&parser),
      gateway_(&gateway) {}

std::set<std::string, std::less<>> AdaptiveRouter::build_exclude_set(const intent::IntentHint* intent,
                                                                     const registry::UnifiedRegistry& registry) {
  std::set<std::string, std::less<>> excluded;
  if (intent == nullptr) return excluded;
  for (const auto& entry : intent->exclude_models) {
    excluded.insert(entry);
    if (const ModelSchema* row = resolve(registry, entry)) excluded.insert(row->id);
  }
  return excluded;
}

AdaptiveRoutingDecision AdaptiveRouter::no_eligible_model_decision(TaskComplexity complexity, InferenceTask task,
                                                                   std::size_t excluded_count) {
  AdaptiveRoutingDecision decision;
  decision.reason =
      fmt::format("strict model exclusions left no eligible model ({} catalog ids excluded)", excluded_count);
  decision.confidence = 0.0;
  decision.complexity = complexity;
  decision.task = task;
  return decision;
}

AdaptiveRoutingDecision AdaptiveRouter::route_with_exclusion_observer(const RouteRequest& request,
                                                                      const ExclusionObserver& observer) const {
  RoutingWorkload workload = request.workload;
  if (const intent::IntentHint* hint = request.intent) {
    if (hint->high_stakes) {
      workload = RoutingWorkload::quality;
    } else if (hint->prefer_fast) {
      workload = RoutingWorkload::fastest;
    } else if (hint->prefer_quality) {
      workload = RoutingWorkload::quality;
    } else if (hint->prefer_local) {
      workload = RoutingWorkload::local_preferred;
    }
  }
  return route_inner_with_intent(request, workload, observer);
}

bool AdaptiveRouter::admits(const ModelSchema& row, const Pass& pass, bool require_ready,
                            const ExclusionObserver& observer) const {
  if (!carries_all(row, pass.required)) return false;
  if (!pass.request.needs_vision && rows::has_tag(row, "mlx-vlm-cli")) return false;
  if (is_openrouter_row(row) ? !pass.openrouter_source : !row.available) return false;
  if (require_ready && !row.weights_ready) return false;
  const bool local = is_local_source(row.source);
  if (local && (row.cost.size_mb ? *row.cost.size_mb >= settings_.local_ram_budget_mb
                                 : settings_.local_ram_budget_mb == 0)) {
    return false;
  }
  if (settings_.max_latency_ms && row.performance.latency_p50_ms &&
      *row.performance.latency_p50_ms > *settings_.max_latency_ms) {
    return false;
  }
  if (settings_.max_cost_per_1k && output_price_per_1k(row) > *settings_.max_cost_per_1k) return false;
  if (local && !settings_.local_models_enabled) return false;
  if (pass.request.tracker->rate_limited_models().contains(row.id)) {
    if (observer) observer(RouterExclusion{std::nullopt, row.id, RouterExclusionKind::rate_limited});
    return false;
  }
  std::optional<std::uint64_t> blocked_until;
  {
    std::lock_guard lock(circuit_breakers_->lock);
    if (circuit_breakers_->registry.get_or_create(row.id).allow_request()) return true;
    blocked_until = circuit_breakers_->registry.blocked_until(row.id);
  }
  halyn_core::log::debug(rows::kLogTarget, "skipped by circuit breaker",
                         {{"model", row.id},
                          {"until", blocked_until ? halyn_core::json::Json(*blocked_until) : halyn_core::json::Json()}});
  if (observer) observer(RouterExclusion{blocked_until, row.id, RouterExclusionKind::circuit_open});
  return false;
}

std::vector<const ModelSchema*> AdaptiveRouter::eligible(const Pass& pass, bool require_ready,
                                                         const ExclusionObserver& observer) const {
  std::vector<const ModelSchema*> rows;
  for (const ModelSchema* row : pass.rows) {
    if (admits(*row, pass, require_ready, observer)) rows.push_back(row);
  }
  if (rows.empty() && require_ready) return eligible(pass, false, observer);
  return rows;
}

AdaptiveRoutingDecision AdaptiveRouter::cold_start_decision(const Pass& pass) const {
  const registry::UnifiedRegistry& registry = *pass.request.registry;
  const auto usable = [&](const ModelSchema& row) {
    return is_openrouter_row(row) ? pass.openrouter_source : row.available;
  };
  const auto included = [&](const ModelSchema& row) { return !pass.excluded.contains(row.id); };
  const auto decide = [&](const ModelSchema& row, std::string_view rule, double confidence) {
    AdaptiveRoutingDecision decision;
    decision.model_id = row.id;
    decision.model_name = row.name;
    decision.reason = fmt::format("{} task → {} ({})", pass.complexity.debug_name(), row.name, rule);
    decision.confidence = confidence;
    decision.context_window = row.context_length;
    decision.complexity = pass.complexity;
    decision.task = pass.task;
    return decision;
  };
  // The highest quality estimate among the rows `keep` accepts, the last of
  // equal maxima.
  const auto best_quality = [&](const auto& keep) -> std::pair<const ModelSchema*, double> {
    const ModelSchema* best = nullptr;
    double best_quality = -std::numeric_limits<double>::infinity();
    for (const ModelSchema* row : pass.rows) {
      if (!keep(*row)) continue;
      const double quality = schema_quality_estimate(*row);
      if (best == nullptr || quality >= best_quality) {
        best = row;
        best_quality = quality;
      }
    }
    return {best, best_quality};
  };

  if (pass.request.needs_vision) {
    const std::vector<const ModelSchema*> vision = registry.query_by_capability(ModelCapability::vision);
    for (const ModelSchema* row : vision) {
      if (usable(*row) && included(*row) && is_trusted_quality_remote(*row, *gateway_)) {
        return decide(*row, "cold start, vision fallback", 0.5);
      }
    }
    for (const ModelSchema* row : vision) {
      if (included(*row)) return decide(*row, "cold start, vision fallback", 0.5);
    }
  }
  const auto capable = [&](const ModelSchema& row) {
    return usable(row) && included(row) && carries_all(row, pass.required);
  };
  if (settings_.quality_first_bootstrap) {
    const auto [row, quality] = best_quality(
        [&](const ModelSchema& r) { return capable(r) && is_trusted_quality_remote(r, *gateway_); });
    if (row != nullptr) return decide(*row, "quality-first cold start", quality);
  }
  {
    const auto [row, quality] = best_quality([&](const ModelSchema& r) {
      const bool within_budget = r.cost.size_mb ? *r.cost.size_mb < settings_.local_ram_budget_mb
                                                : settings_.local_ram_budget_mb != 0;
      return capable(r) && is_local_source(r.source) && within_budget;
    });
    if (row != nullptr) return decide(*row, "capability-satisfying local cold start", quality);
  }
  {
    const auto [row, quality] = best_quality(capable);
    if (row != nullptr) return decide(*row, "capability-satisfying cold start", quality);
  }
  if (pass.strict && !pass.excluded.empty()) {
    return no_eligible_model_decision(pass.complexity, pass.task, pass.excluded.size());
  }

  std::string name;
  switch (pass.complexity) {
    case TaskComplexity::simple: name = "Qwen3-0.6B"; break;
    case TaskComplexity::medium: name = "Qwen3-1.7B"; break;
    case TaskComplexity::code: name = "Qwen3-4B"; break;
    case TaskComplexity::complex: name = settings_.complex_default_model; break;
  }
  AdaptiveRoutingDecision decision;
  const ModelSchema* row = registry.find_by_name(name);
  decision.model_id = row != nullptr ? row->id : name;
  decision.context_window = row != nullptr ? row->context_length : 0;
  decision.reason = fmt::format("{} task → {} (cold start, no candidates)", pass.complexity.debug_name(), name);
  decision.model_name = std::move(name);
  decision.confidence = 0.5;
  decision.complexity = pass.complexity;
  decision.task = pass.task;
  return decision;
}

// What the ranking steps of a route leave for the choice and the decision.
struct AdaptiveRouter::Ranking {
  std::vector<const ModelSchema*> candidates;
  // The rows too small for the prompt when some row fits it, and whether no
  // row fits it.
  std::vector<std::string> too_small;
  bool overflowing = false;
  std::uint64_t input_tokens = 0;
  std::vector<ScoredModel> scored;
  std::unordered_map<std::string_view, double> reliabilities;
  // The outcome-first band; empty when none is formed.
  std::unordered_set<std::string_view> band;
  std::string chosen;
  RoutingStrategy strategy = RoutingStrategy::schema_based;
};

// The route's steps, in order: what the call asks for; the eligible rows,
// relaxed once for several tool calls (none: the cold start); the
// exclusions (none left under strict exclusions: no eligible model); quality
// first, until a local model has proven itself; the prompt's fit; the
// scores; the outcome-first band; the choice; the decision.
AdaptiveRoutingDecision AdaptiveRouter::route_inner_with_intent(const RouteRequest& request,
                                                                RoutingWorkload workload,
                                                                const ExclusionObserver& observer) const {
  Pass pass = pass_for(request, workload);
  Ranking ranking;
  ranking.candidates = eligible_relaxing_multi_tool(pass, observer);
  if (ranking.candidates.empty()) return cold_start_decision(pass);
  if (!keep_unexcluded(pass, ranking.candidates)) {
    return no_eligible_model_decision(pass.complexity, pass.task, pass.excluded.size());
  }
  prefer_trusted_quality(pass, ranking.candidates);
  fit_prompt(pass, ranking);
  score(pass, ranking);
  form_outcome_band(pass, ranking);
  choose(pass, ranking);
  return decision_of(pass, ranking);
}

AdaptiveRouter::Pass AdaptiveRouter::pass_for(const RouteRequest& request, RoutingWorkload workload) const {
  const registry::UnifiedRegistry& registry = *request.registry;
  const intent::IntentHint* hint = request.intent;
  const TaskComplexity complexity = TaskComplexity::assess(request.prompt, *parser_);
  Pass pass{request, workload, complexity, task_of(hint, complexity), complexity.required_capabilities(), {}};
  add_once(pass.required, capability_of(pass.task));
  if (hint != nullptr) {
    for (ModelCapability capability : hint->require) add_once(pass.required, capability);
  }
  if (request.needs_vision) add_once(pass.required, ModelCapability::vision);
  if (request.has_tools) {
    add_once(pass.required, ModelCapability::tool_use);
    if (asks_for_several_steps(request.prompt)) add_once(pass.required, ModelCapability::multi_tool_call);
  }
  pass.excluded = build_exclude_set(hint, registry);
  pass.strict = hint != nullptr && hint->strict_exclusions;
  pass.rows = registry.list();
  if (std::any_of(pass.rows.begin(), pass.rows.end(), [](const ModelSchema* row) { return is_openrouter_row(*row); })) {
    pass.openrouter_source = gateway_->credential_source_in_effect();
  }
  return pass;
}

std::vector<const ModelSchema*> AdaptiveRouter::eligible_relaxing_multi_tool(Pass& pass,
                                                                             const ExclusionObserver& observer) const {
  const bool require_ready = pass.request.intent != nullptr && pass.request.intent->require_ready;
  std::vector<const ModelSchema*> candidates = eligible(pass, require_ready, observer);
  if (candidates.empty() &&
      std::find(pass.required.begin(), pass.required.end(), ModelCapability::multi_tool_call) != pass.required.end()) {
    std::erase(pass.required, ModelCapability::multi_tool_call);
    candidates = eligible(pass, require_ready, observer);
  }
  return candidates;
}

bool AdaptiveRouter::keep_unexcluded(const Pass& pass, std::vector<const ModelSchema*>& candidates) {
  if (pass.excluded.empty()) return true;
  std::vector<const ModelSchema*> kept;
  for (const ModelSchema* row : candidates) {
    if (!pass.excluded.contains(row->id)) kept.push_back(row);
  }
  if (!kept.empty()) {
    candidates = std::move(kept);
  } else if (pass.strict) {
    return false;
  } else {
    auto excluded = halyn_core::json::Json::array();
    for (const auto& id : pass.excluded) excluded.push_back(id);
    halyn_core::log::debug(rows::kLogTarget, "model exclusion left no candidates; keeping full set",
                           {{"exclude_set", std::move(excluded)}});
  }
  return true;
}

void AdaptiveRouter::prefer_trusted_quality(const Pass& pass, std::vector<const ModelSchema*>& candidates) const {
  const RouteRequest& request = pass.request;
  const outcome::OutcomeTracker& tracker = *request.tracker;
  const RoutingWorkload workload = pass.workload;
  const bool sensitive_workload = workload == RoutingWorkload::interactive ||
                                 workload == RoutingWorkload::local_preferred || workload == RoutingWorkload::fastest;
  const bool generative = pass.task == InferenceTask::generate || pass.task == InferenceTask::code ||
                          pass.task == InferenceTask::reasoning;
  if (!(settings_.quality_first_bootstrap && sensitive_workload &&
        (request.has_tools || request.needs_vision || generative))) {
    return;
  }
  std::vector<const ModelSchema*> trusted, proven;
  for (const ModelSchema* row : candidates) {
    if (is_trusted_quality_remote(*row, *gateway_)) trusted.push_back(row);
  }
  if (trusted.empty()) return;
  for (const ModelSchema* row : candidates) {
    if (!is_local_source(row->source)) continue;
    const auto profile = tracker.profiles().find(row->id);
    if (profile == tracker.profiles().end()) continue;
    const outcome::TaskStats* stats = profile->second.task_stats_of(pass.task);
    const bool task_proven = stats != nullptr && stats->calls >= settings_.bootstrap_min_calls &&
                             stats->ema_quality >= settings_.bootstrap_quality_threshold;
    const bool model_proven = profile->second.total_calls >= settings_.bootstrap_min_calls &&
                              profile->second.ema_quality >= settings_.bootstrap_quality_threshold;
    if (task_proven || model_proven) proven.push_back(row);
  }
  candidates = proven.empty() ? std::move(trusted) : std::move(proven);
}

void AdaptiveRouter::fit_prompt(const Pass& pass, Ranking& ranking) {
  const RouteRequest& request = pass.request;
  if (request.estimated_total_tokens == 0) return;
  std::vector<const ModelSchema*> fitting;
  for (const ModelSchema* row : ranking.candidates) {
    if (row->context_length == 0 || row->context_length >= request.estimated_total_tokens) {
      fitting.push_back(row);
    } else {
      ranking.too_small.push_back(row->id);
    }
  }
  if (!fitting.empty()) {
    ranking.candidates = std::move(fitting);
  } else {
    halyn_core::log::info(rows::kLogTarget, "no model fits full prompt — compaction will be needed",
                          {{"prompt_tokens", request.estimated_total_tokens}, {"candidates", ranking.too_small.size()}});
    ranking.overflowing = true;
    ranking.too_small.clear();
  }
}

void AdaptiveRouter::score(const Pass& pass, Ranking& ranking) const {
  const RouteRequest& request = pass.request;
  const std::uint64_t output_deducted = request.estimated_total_tokens > request.max_output_tokens
                                            ? request.estimated_total_tokens - request.max_output_tokens
                                            : 0;
  ranking.input_tokens = std::max(output_deducted, request.estimated_input_tokens);
  const TokenCounts tokens{ranking.input_tokens, request.max_output_tokens, request.cache_read_tokens,
                           request.cache_write_tokens};
  const ScoringSettings scoring{settings_.latency_trust_calls, settings_.local_models_enabled};
  ranking.scored = score_candidates_context_aware(ranking.candidates, pass.task, pass.workload, tokens,
                                                  request.estimated_total_tokens, *request.tracker, scoring);
  if (halyn_core::log::enabled()) {
    halyn_core::log::debug(rows::kLogTarget, "route scoring",
                           {{"workload", tasks::generate::trace_name(pass.workload)},
                            {"task", debug_name(pass.task)},
                            {"candidates", id_list(ranking.candidates)},
                            {"scored", scored_list(ranking.scored)}});
  }
}

void AdaptiveRouter::form_outcome_band(const Pass& pass, Ranking& ranking) {
  const RoutingWorkload workload = pass.workload;
  const auto& candidates = ranking.candidates;
  auto& reliabilities = ranking.reliabilities;
  for (const ModelSchema* row : candidates) {
    reliabilities.try_emplace(row->id, reliability(*row, pass.task, *pass.request.tracker));
  }
  const bool band_formed = workload == RoutingWorkload::quality ||
                           ((workload == RoutingWorkload::interactive || workload == RoutingWorkload::batch) &&
                            (pass.task == InferenceTask::code || pass.task == InferenceTask::reasoning));
  if (!band_formed) return;
  if (candidates.size() == 1) {
    ranking.band.insert(candidates.front()->id);
  } else {
    double best = -std::numeric_limits<double>::infinity();
    for (const auto& [id, value] : reliabilities) best = std::max(best, value);
    for (const auto& [id, value] : reliabilities) {
      if (best - value <= kBandSlack) ranking.band.insert(id);
    }
  }
}

void AdaptiveRouter::choose(const Pass& pass, Ranking& ranking) const {
  std::vector<ScoredModel> selectable;
  if (!ranking.band.empty()) {
    halyn_core::log::debug(rows::kLogTarget, "outcome-first: selection restricted to reliability band",
                           {{"task", debug_name(pass.task)}, {"band", kBand}, {"band_size", ranking.band.size()}});
    for (const auto& entry : ranking.scored) {
      if (ranking.band.contains(entry.model_id)) selectable.push_back(entry);
    }
  }
  if (selectable.empty()) selectable = ranking.scored;
  if (pass.workload == RoutingWorkload::quality) {
    ranking.chosen = highest_score(selectable).model_id;
  } else {
    std::tie(ranking.chosen, ranking.strategy) = select_with_thompson_sampling(
        settings_.latency_trust_calls, selectable, *pass.request.tracker, settings_.thompson_prior_strength);
  }
}

AdaptiveRoutingDecision AdaptiveRouter::decision_of(const Pass& pass, Ranking& ranking) {
  const RouteRequest& request = pass.request;
  const std::string& chosen = ranking.chosen;
  const auto& scored = ranking.scored;
  const auto& band = ranking.band;
  const auto& too_small = ranking.too_small;
  const auto& reliabilities = ranking.reliabilities;
  const std::uint64_t input_tokens = ranking.input_tokens;
  const RoutingStrategy strategy = ranking.strategy;

  AdaptiveRoutingDecision decision;
  decision.model_id = chosen;
  const ModelSchema* row = resolve(*request.registry, chosen);
  decision.model_name = row != nullptr ? row->name : chosen;
  decision.context_window = row != nullptr ? row->context_length : 0;
  const auto chosen_entry =
      std::find_if(scored.begin(), scored.end(), [&](const ScoredModel& e) { return e.model_id == chosen; });
  decision.confidence = chosen_entry != scored.end() ? chosen_entry->score : 0.5;

  // The band's entries first (each group in score order), then the rows
  // too small for the prompt.
  const auto add_fallbacks = [&](bool from_band) {
    for (const auto& entry : scored) {
      if (entry.model_id != chosen && band.contains(entry.model_id) == from_band) {
        decision.fallbacks.push_back(entry.model_id);
      }
    }
  };
  add_fallbacks(true);
  add_fallbacks(false);
  if (!too_small.empty()) {
    // Copies: the list grows below, which moves its strings.
    std::set<std::string, std::less<>> listed(decision.fallbacks.begin(), decision.fallbacks.end());
    for (const auto& id : too_small) {
      if (id != chosen && listed.insert(id).second) decision.fallbacks.push_back(id);
    }
  }

  decision.compaction_needed = ranking.overflowing ||
                               (request.estimated_total_tokens != 0 && decision.context_window != 0 &&
                                request.estimated_total_tokens > decision.context_window);
  const std::string compaction =
      decision.compaction_needed
          ? fmt::format(" [compaction needed: {}→{}tok]", request.estimated_total_tokens, decision.context_window)
          : std::string();
  std::string tier;
  if (row != nullptr && rows::has_tag(*row, "openrouter")) {
    if (rows::has_tag(*row, "cheap")) {
      const schema::TokenPrices prices = row->cost.prices_for(input_tokens);
      tier = fmt::format(", low-cost tier (${:.3f}/MTok input, ${:.3f}/MTok output at {} prompt tokens)",
                         prices.input_per_mtok.value_or(0.0), prices.output_per_mtok.value_or(0.0), input_tokens);
    } else if (rows::has_tag(*row, "frontier")) {
      tier = ", frontier quality tier";
    }
  }
  decision.reason = fmt::format("{} task → {} via {} (quality: {:.2f}, {} candidates{}){}",
                                pass.complexity.debug_name(), decision.model_name, debug_name(strategy),
                                decision.confidence, ranking.candidates.size(), tier, compaction);
  for (const auto& entry : scored) {
    const auto value = reliabilities.find(entry.model_id);
    decision.candidates.push_back(RouteCandidate{entry.model_id, value != reliabilities.end() ? value->second : 0.0,
                                                 entry.score, entry.model_id == chosen,
                                                 band.empty() || band.contains(entry.model_id)});
  }
  decision.complexity = pass.complexity;
  decision.strategy = strategy;
  decision.task = pass.task;
  return decision;
}

}  // namespace halyn_inference::adaptive_router
