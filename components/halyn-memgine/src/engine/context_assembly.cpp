#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_set>

#include "halyn/core/json.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/saturating.hpp"
#include "halyn/core/text.hpp"
#include "halyn/memgine/engine/memory_engine.hpp"
#include "halyn/memgine/query_classifier.hpp"

namespace halyn_memgine {

namespace log = halyn_core::log;
using graph::EdgeKind;
using graph::MemKind;
using halyn_core::json::Json;

namespace assembly {

constexpr std::string_view kRestricted = "[RESTRICTED:";

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  return fmt::format("{}", fmt::join(parts, separator));
}

void add_section(std::vector<std::string>& sections, std::string_view heading, const std::vector<std::string>& lines) {
  if (!lines.empty()) sections.push_back(fmt::format("{}\n{}", heading, join(lines, "\n")));
}

std::string_view id_of(const MemNode& node) { return node.fact_id ? std::string_view(*node.fact_id) : "?"; }

std::string_view authority_tag(std::string_view authority) {
  if (authority == "user" || authority == "peer") return "[usr] ";
  if (authority == "executive" || authority == "system" || authority == "policy") return "[org] ";
  return "[ext] ";
}

std::uint64_t total_budget(const MemgineConfig& config, std::optional<std::uint64_t> window) {
  if (!window || *window == 0) return config.token_budget;
  const std::uint64_t available = halyn_core::saturating::sub(*window, config.response_reserve_tokens);
  const std::uint64_t share = halyn_core::saturating::truncate_to_u64(config.window_fraction * static_cast<double>(available));
  return std::min(available, std::max<std::uint64_t>(share, 2000));
}

std::uint64_t cost_of(const MemgineConfig& config, const MemNode& node) {
  double divisor = config.code_token_divisor;
  if (node.content_type == graph::ContentType::prose) divisor = 1.0;
  if (node.content_type == graph::ContentType::structured) divisor = config.structured_token_divisor;
  return halyn_core::saturating::truncate_to_u64(static_cast<double>(node.token_estimate()) / divisor);
}

}  // namespace assembly

std::string MemoryEngine::dep_annotation(NodeIndex fact) const {
  std::vector<std::string> ids;
  for (const auto e : graph_.graph().out_edges(fact)) {
    if (graph_.graph().edge(e)->kind != EdgeKind::depends_on) continue;
    const MemNode* target = graph_.node(graph_.graph().target(e));
    if (target && target->fact_id) ids.push_back(*target->fact_id);
  }
  return ids.empty() ? std::string() : fmt::format(" (depends on: {})", assembly::join(ids, ", "));
}

std::unordered_map<NodeIndex, std::vector<NodeIndex>> MemoryEngine::build_inline_repair_map() const {
  const auto& g = graph_.graph();
  std::unordered_map<NodeIndex, std::vector<NodeIndex>> repairs;
  for (const auto& fact_id : invalidated_) {
    auto invalid = graph_.get_by_fact_id(fact_id);
    if (!invalid) continue;
    for (const auto e : g.out_edges(invalid->index)) {
      if (g.edge(e)->kind != EdgeKind::depends_on) continue;
      const NodeIndex old = g.target(e);
      const MemNode* old_node = graph_.node(old);
      if (!old_node || old_node->kind != MemKind::superseded) continue;
      for (const auto in : g.in_edges(old)) {
        if (g.edge(in)->kind != EdgeKind::supersedes) continue;
        const MemNode* replacement = graph_.node(g.source(in));
        if (replacement && !graph::is_retired(replacement->kind)) repairs[g.source(in)].push_back(invalid->index);
        break;
      }
    }
  }
  return repairs;
}

std::vector<NodeRef> MemoryEngine::fact_candidates(const ContextRequest& request) const {
  std::vector<NodeRef> candidates;
  for (const NodeRef& ref : graph_.valid_facts()) {
    const MemNode& n = *ref.node;
    if (graph_.partition_of(ref.index) || n.is_constraint) continue;
    if (n.content.find(assembly::kRestricted) != std::string::npos) continue;
    const std::string scope = halyn_core::to_lowercase(n.scope);
    if (scope == "draft" || scope == "hypothetical") continue;
    if (n.tenant_id != request.tenant_filter) continue;
    if (request.exclude_surfaced && was_surfaced(ref.index)) continue;
    candidates.push_back(ref);
  }
  return candidates;
}

void MemoryEngine::fact_sections(const ContextRequest& request, std::uint64_t fact_budget,
                                 std::vector<std::string>& sections, std::vector<NodeIndex>& selected) {
  const bool full = request.mode == ContextMode::full;
  std::vector<ScoredFact> ordered;
  const std::vector<NodeRef> candidates = fact_candidates(request);
  if (full) {
    ordered = score_facts(request.query, candidates);
  } else {
    for (const NodeRef& ref : candidates) ordered.push_back({ref.index, ref.node, 0.0f});
    std::stable_sort(ordered.begin(), ordered.end(), [](const ScoredFact& a, const ScoredFact& b) {
      return a.node->ts.value_or(halyn_core::DateTime()) < b.node->ts.value_or(halyn_core::DateTime());
    });
  }
  // From the best (or newest) end: the first fact that overflows the budget
  // ends the walk, except that the best one always stays.
  std::size_t first_kept = ordered.size();
  std::uint64_t spent = 0;
  while (first_kept > 0) {
    spent = halyn_core::saturating::add(spent, assembly::cost_of(config_, *ordered[first_kept - 1].node));
    if (spent > fact_budget && first_kept < ordered.size()) break;
    --first_kept;
    if (spent > fact_budget) break;
  }
  for (std::size_t i = first_kept; i < ordered.size(); ++i) selected.push_back(ordered[i].index);

  const auto repairs = full ? build_inline_repair_map() : std::unordered_map<NodeIndex, std::vector<NodeIndex>>();
  std::unordered_set<NodeIndex> shown;
  std::vector<std::string> current;
  std::vector<std::string> outdated;
  const auto& g = graph_.graph();
  for (const NodeIndex index : selected) {
    const MemNode& n = *graph_.node(index);
    const std::string_view id = assembly::id_of(n);
    const std::string depends = dep_annotation(index);
    if (n.content.find("[INVALIDATED") != std::string::npos) {
      outdated.push_back(fmt::format("\u274c [{}] {}{}", id, n.content, depends));
      continue;
    }
    std::string changed;
    for (const auto e : g.out_edges(index)) {
      if (g.edge(e)->kind != EdgeKind::supersedes) continue;
      const MemNode* old = graph_.node(g.target(e));
      if (old && old->content != n.content) {
        changed = fmt::format(" (changed from: {})", old->content);
        break;
      }
    }
    current.push_back(fmt::format("- [{}] {}{}: {}{}{}", id, assembly::authority_tag(n.authority), n.key, n.content,
                                  depends, changed));
    auto repair = repairs.find(index);
    if (repair == repairs.end()) continue;
    for (const NodeIndex dependant : repair->second) {
      if (!shown.insert(dependant).second) continue;
      const MemNode* d = graph_.node(dependant);
      if (!d) continue;
      current.push_back(fmt::format(
          "  \u26a0\ufe0f RECALCULATE [{}]: {} (depends on: {})\n    was based on old value \u2014 recalculate with "
          "current value above",
          assembly::id_of(*d), d->content, id));
    }
  }
  assembly::add_section(sections, "## Current Facts", current);
  assembly::add_section(sections, "## \u26a0\ufe0f OUTDATED \u2014 Must Recalculate", outdated);
  if (full) assembly::add_section(sections, "## Outdated", orphan_invalidations(shown));
}

boost::asio::awaitable<AssembledContext> MemoryEngine::assemble_context(ContextRequest request) {
  log::Span span = log::Span::open(log::Level::info, "halyn_memgine::engine", "memgine.build_context",
                                   {"model_context_window", "mode", "tenant_filter", "exclude_surfaced", "query",
                                    "facts_included"});
  span.record("model_context_window", request.model_context_window ? Json(*request.model_context_window) : Json());
  span.record("mode", std::string(context_mode_name(request.mode)));
  span.record("tenant_filter", request.tenant_filter ? Json(*request.tenant_filter) : Json());
  span.record("exclude_surfaced", request.exclude_surfaced);
  span.record("query", request.query);
  const bool full = request.mode == ContextMode::full;

  // The flush lets go of the state while the model embeds: the vectors are
  // in before assembly goes on, and other tasks use the engine meanwhile.
  StateHold hold(co_await state_.lock());
  if (full && !pending_embeddings_.empty() && inference_) co_await flush_embeddings(hold);

  const std::uint64_t total = assembly::total_budget(config_, request.model_context_window);
  const auto classification = query_classifier::classify_query(request.query);
  const auto shares =
      query_classifier::adaptive_budgets(classification, config_.fact_ratio, config_.conversation_ratio);
  const std::uint64_t fact_budget = halyn_core::saturating::truncate_to_u64(shares.fact_share * static_cast<double>(total));
  const std::uint64_t conv_budget =
      halyn_core::saturating::truncate_to_u64(shares.conversation_share * static_cast<double>(total));
  const std::uint64_t environment_max = halyn_core::saturating::truncate_to_u64(
      std::round(shares.environment_factor * static_cast<double>(config_.environment_limit)));
  Json patterns = Json::array();
  for (const auto& pattern : classification.matched_patterns) patterns.push_back(pattern);
  log::debug("memgine.context", "query-adaptive layer budgets",
             {{"complexity", std::string(query_classifier::complexity_name(classification.complexity))},
              {"matched_patterns", std::move(patterns)},
              {"fact_budget", fact_budget},
              {"conv_budget", conv_budget},
              {"environment_max", environment_max},
              {"total_budget", total}});

  std::vector<std::string> sections;
  for (const NodeRef& ref : graph_.nodes_by_layer(1)) {
    if (ref.node->kind == MemKind::identity) sections.push_back("## Identity\n" + ref.node->content);
  }
  std::vector<std::string> constraints;
  for (const NodeRef& ref : graph_.valid_facts()) {
    const MemNode& n = *ref.node;
    if (!n.is_constraint || n.content.find(assembly::kRestricted) != std::string::npos) continue;
    constraints.push_back(fmt::format("\u26a0\ufe0f [{}] {}: {}", assembly::id_of(n), n.key, n.content));
  }
  assembly::add_section(sections, "## \u26a0\ufe0f Active Constraints (CHECK ALL)", constraints);
  const std::string stable_prefix = assembly::join(sections, "\n\n");

  if (full) {
    std::vector<std::string> general;
    std::vector<std::string> task;
    for (const auto& [skill, score] : find_skills("", "", request.query, config_.skill_limit, std::nullopt)) {
      if (skill.tenant_id != request.tenant_filter) continue;
      const std::string apply = skill.when_to_apply.empty() ? std::string() : " | Apply: " + skill.when_to_apply;
      (skill.scope.domain ? task : general).push_back(fmt::format("- **{}**: {}{}", skill.name, skill.description, apply));
    }
    assembly::add_section(sections, "## General Strategies", general);
    assembly::add_section(sections, "## Task Skills", task);
  }

  std::vector<NodeIndex> selected;
  fact_sections(request, fact_budget, sections, selected);
  span.record("facts_included", static_cast<std::uint64_t>(selected.size()));

  if (auto recent = recent_context_section(conv_budget)) sections.push_back(std::move(*recent));

  const halyn_core::DateTime at = now();
  std::vector<NodeRef> environment;
  for (const NodeRef& ref : graph_.nodes_by_layer(4)) {
    if (ref.node->kind == MemKind::environment && (!ref.node->valid_until || *ref.node->valid_until > at)) {
      environment.push_back(ref);
    }
  }
  std::stable_sort(environment.begin(), environment.end(), [](const NodeRef& a, const NodeRef& b) {
    return a.node->ts.value_or(halyn_core::DateTime()) > b.node->ts.value_or(halyn_core::DateTime());
  });
  if (environment.size() > environment_max) environment.resize(static_cast<std::size_t>(environment_max));
  std::vector<std::string> entries;
  for (const NodeRef& ref : environment) entries.push_back(fmt::format("- {}: {}", ref.node->key, ref.node->content));
  assembly::add_section(sections, "## Environment", entries);

  if (full) {
    if (auto unknowns = known_unknowns_section()) sections.push_back(std::move(*unknowns));
  }

  for (const NodeIndex index : selected) surfaced_[index] = slot_of(index).generation;
  co_return AssembledContext{assembly::join(sections, "\n\n"), stable_prefix.size()};
}

boost::asio::awaitable<std::string> MemoryEngine::build_context(std::string query) {
  ContextRequest request;
  request.query = std::move(query);
  co_return (co_await assemble_context(std::move(request))).text;
}

}  // namespace halyn_memgine
