#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>

#include "halyn/core/text.hpp"
#include "halyn/memgine/engine/memory_engine.hpp"

namespace halyn_memgine {

using graph::EdgeKind;
using graph::MemKind;
using graph::SkillMeta;

namespace skill_store {

constexpr std::string_view kSkillPrefix = "skill:";
constexpr std::string_view kTriggerPrefix = "skill_trigger:";

std::string with_prefix(std::string_view prefix, std::string_view name) {
  std::string out(prefix);
  out += name;
  return out;
}

// Persona, URL pattern and keywords, joined by single spaces; empty parts
// keep their place.
std::string trigger_text(const graph::SkillTrigger& trigger) {
  std::string text = trigger.persona + " " + trigger.url_pattern + " ";
  for (std::size_t i = 0; i < trigger.task_keywords.size(); ++i) {
    if (i > 0) text += ' ';
    text += trigger.task_keywords[i];
  }
  return text;
}

double match_part(const graph::SkillTrigger& trigger, std::string_view persona, std::string_view url,
                  const std::string& lowered_task) {
  double persona_match = halyn_core::ascii_lower(trigger.persona) == halyn_core::ascii_lower(persona) ? 0.4 : 0.0;
  double url_match = 0.0;
  if (!trigger.url_pattern.empty()) {
    std::string bare;
    for (char c : trigger.url_pattern) {
      if (c != '*') bare += c;
    }
    if (url.find(bare) != std::string_view::npos) url_match = 0.3;
  }
  double keyword_match = 0.0;
  if (!trigger.task_keywords.empty()) {
    std::size_t hits = 0;
    for (const auto& keyword : trigger.task_keywords) {
      hits += lowered_task.find(halyn_core::to_lowercase(keyword)) != std::string::npos;
    }
    keyword_match = 0.3 * static_cast<double>(hits) / static_cast<double>(trigger.task_keywords.size());
  }
  return 0.4 * (persona_match + url_match + keyword_match);
}

double record_part(const graph::SkillStats& stats) {
  const std::uint64_t outcomes = stats.success_count + stats.fail_count;
  if (outcomes == 0) return 0.2;
  return 0.4 * static_cast<double>(stats.success_count) / static_cast<double>(outcomes);
}

bool passes(const SkillTenantFilter& filter, const std::optional<std::string>& tenant) {
  if (!filter) return true;
  if (!*filter || (*filter)->empty()) return !tenant || tenant->empty();
  return tenant == **filter;
}

void sort_best_first(std::vector<ScoredSkill>& skills) {
  std::stable_sort(skills.begin(), skills.end(), [](const ScoredSkill& a, const ScoredSkill& b) { return a.score > b.score; });
}

}  // namespace skill_store

NodeIndex MemoryEngine::ingest_skill(SkillInput skill) {
  const halyn_core::DateTime at = now();
  SkillMeta record;
  record.name = skill.name;
  record.code = std::move(skill.code);
  record.platform = std::move(skill.platform);
  record.description = std::move(skill.description);
  record.trigger = std::move(skill.trigger);
  record.scope = std::move(skill.scope);
  record.when_to_apply = std::move(skill.when_to_apply);

  MemNode node;
  node.key = skill.name;
  node.content = record.encode();
  node.scope = "global";
  node.authority = "system";
  node.fact_id = skill_store::with_prefix(skill_store::kSkillPrefix, skill.name);
  node.ts = at;
  node.kind = MemKind::skill;
  node.content_type = graph::ContentType::code;
  node.layer = 2;
  const NodeIndex added = graph_.insert(std::move(node));
  queue_embedding(added);

  MemNode trigger;
  trigger.key = skill_store::with_prefix(skill_store::kTriggerPrefix, skill.name);
  trigger.content = skill_store::trigger_text(record.trigger);
  trigger.scope = "global";
  trigger.authority = "system";
  trigger.ts = at;
  trigger.kind = MemKind::fact;
  trigger.content_type = graph::ContentType::prose;
  trigger.layer = 2;
  const NodeIndex trigger_node = graph_.insert(std::move(trigger));
  graph_.add_edge(added, trigger_node, EdgeKind::has_trigger, 1.0f);

  if (skill.supersedes) {
    if (auto old = graph_.get_by_fact_id(skill_store::with_prefix(skill_store::kSkillPrefix, *skill.supersedes))) {
      graph_.node_mut(old->index)->kind = MemKind::retired_skill;
      graph_.add_edge(added, old->index, EdgeKind::supersedes, 1.0f);
    }
  }
  for (const auto& id : skill.depends_on) {
    if (auto target = graph_.get_by_fact_id(id)) graph_.add_edge(added, target->index, EdgeKind::depends_on, 1.0f);
  }
  for (const auto& id : skill.related) {
    if (auto target = graph_.get_by_fact_id(id)) graph_.add_edge(added, target->index, EdgeKind::related, 0.8f);
  }
  return added;
}

std::optional<NodeIndex> MemoryEngine::active_skill_node(std::string_view name,
                                                         const std::optional<std::string>& tenant) const {
  if (name.empty()) return std::nullopt;
  for (const NodeIndex index : graph_.nodes_with_key(std::string(name))) {
    const MemNode* n = graph_.node(index);
    if (!n || n->kind != MemKind::skill) continue;
    auto record = SkillMeta::from_node(*n);
    if (record && record->status == graph::SkillStatus::active && record->tenant_id == tenant) return index;
  }
  return std::nullopt;
}

std::vector<ScoredSkill> MemoryEngine::find_skills(std::string_view persona, std::string_view url,
                                                   std::string_view task, std::uint64_t limit,
                                                   const SkillTenantFilter& tenant_filter) const {
  std::string query;
  query.append(persona).append(" ").append(url).append(" ").append(task);
  std::unordered_map<NodeIndex, float> ranked;
  const graph::Seeds seeds = graph_.find_seeds_weighted(query, 10);
  if (!seeds.nodes.empty()) {
    for (const auto& hit : graph_.retrieve_ppr_inner(seeds.nodes, std::span<const float>(seeds.scores), 50, true, 0.5f)) {
      ranked[hit.node] = hit.score;
    }
  }

  struct Eligible {
    NodeIndex index;
    SkillMeta record;
  };
  std::vector<Eligible> eligible;
  for (const NodeIndex index : graph_.graph().node_indices()) {
    const MemNode& n = *graph_.node(index);
    if (n.kind != MemKind::skill) continue;
    auto record = SkillMeta::from_node(n);
    if (!record || record->stats.degraded || record->stats.broken_for_repair) continue;
    if (!skill_store::passes(tenant_filter, record->tenant_id)) continue;
    eligible.push_back({index, std::move(*record)});
  }
  const auto is_challenger = [](const SkillMeta& m) {
    return m.status == graph::SkillStatus::provisional && m.incumbent.has_value();
  };
  std::map<std::string, const Eligible*> challengers;
  for (const auto& each : eligible) {
    if (is_challenger(each.record)) challengers[*each.record.incumbent] = &each;
  }

  const std::string lowered_task = halyn_core::to_lowercase(task);
  std::vector<ScoredSkill> global;
  std::vector<ScoredSkill> domain;
  for (const auto& each : eligible) {
    if (is_challenger(each.record)) continue;
    const Eligible* chosen = &each;
    if (auto it = challengers.find(each.record.name); it != challengers.end() &&
                                                      each.record.status == graph::SkillStatus::active) {
      const auto& stats = it->second->record.stats;
      if (stats.success_count + stats.fail_count < config_.skill_min_trials) chosen = it->second;
    }
    double score = skill_store::match_part(chosen->record.trigger, persona, url, lowered_task) +
                   skill_store::record_part(chosen->record.stats);
    if (auto hit = ranked.find(chosen->index); hit != ranked.end()) {
      score += 0.2 * std::min(static_cast<double>(hit->second), 1.0);
    }
    (chosen->record.scope.domain ? domain : global).push_back({chosen->record, score});
  }
  skill_store::sort_best_first(domain);
  const std::uint64_t room = limit > global.size() ? limit - global.size() : 0;
  if (domain.size() > room) domain.resize(static_cast<std::size_t>(room));
  std::move(domain.begin(), domain.end(), std::back_inserter(global));
  skill_store::sort_best_first(global);
  return global;
}

void MemoryEngine::remove_skill_and_trigger(NodeIndex node, std::string_view name) {
  auto triggers = graph_.nodes_with_key(skill_store::with_prefix(skill_store::kTriggerPrefix, name));
  if (!triggers.empty()) graph_.remove_node(triggers.front());
  graph_.remove_node(node);
}

}  // namespace halyn_memgine
