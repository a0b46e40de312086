// Skill candidates: provisional ingest, the promotion gate, promotion,
// rejection and the memory of rejected content.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "halyn/memgine/engine/memory_engine.hpp"

namespace halyn_memgine {

using graph::MemKind;
using graph::SkillMeta;
using graph::SkillStatus;

namespace skill_candidates {

constexpr std::string_view kCandidateSuffix = "@cand";
constexpr std::size_t kRejectedPerKey = 16;
constexpr std::size_t kHistoryKept = 8;

std::string without_candidate_suffix(std::string_view name) {
  while (name.ends_with(kCandidateSuffix)) name.remove_suffix(kCandidateSuffix.size());
  return std::string(name);
}

std::string target_of(const SkillMeta& record, std::string_view name) {
  return record.incumbent ? *record.incumbent : without_candidate_suffix(name);
}

std::uint64_t outcomes(const graph::SkillStats& stats) { return stats.success_count + stats.fail_count; }

double success_ratio(const graph::SkillStats& stats) {
  const std::uint64_t n = outcomes(stats);
  return n == 0 ? 0.5 : static_cast<double>(stats.success_count) / static_cast<double>(n);
}

// The skill input of a new node named `name`, with the proposal's or the
// candidate's content.
template <class Content>
SkillInput skill_input(std::string name, std::string platform, const Content& content) {
  SkillInput input;
  input.name = std::move(name);
  input.code = content.code;
  input.platform = std::move(platform);
  input.description = content.description;
  input.trigger = content.trigger;
  input.scope = content.scope;
  input.when_to_apply = content.when_to_apply;
  return input;
}

std::optional<std::string> non_empty(std::optional<std::string> tenant) {
  if (tenant && tenant->empty()) return std::nullopt;
  return tenant;
}

}  // namespace skill_candidates

double wilson_lower_bound(std::uint64_t successes, std::uint64_t outcomes, double z) {
  if (outcomes == 0) return 0.0;
  const double n = static_cast<double>(outcomes);
  const double p = static_cast<double>(successes) / n;
  const double z2 = z * z;
  const double bound = (p + z2 / (2 * n) - z * std::sqrt((p * (1 - p) + z2 / (4 * n)) / n)) / (1 + z2 / n);
  return std::max(0.0, bound);
}

std::optional<NodeIndex> MemoryEngine::ingest_provisional_candidate(const DistilledSkill& skill,
                                                                    std::optional<std::string> tenant) {
  using namespace skill_candidates;
  if (skill.name.empty()) return std::nullopt;
  const std::string name = skill.name + std::string(kCandidateSuffix);
  tenant = non_empty(std::move(tenant));
  const BufferKey key = buffer_key(skill.scope.domain, tenant);
  const std::uint64_t fingerprint = graph::skill_fingerprint(skill.name, skill.description, skill.code);
  if (auto it = rejected_edits_.find(key); it != rejected_edits_.end()) {
    if (std::any_of(it->second.begin(), it->second.end(),
                    [&](const RejectedEdit& e) { return e.fingerprint == fingerprint; })) {
      return std::nullopt;
    }
  }
  for (const NodeIndex index : graph_.nodes_with_key(name)) {
    const MemNode* n = graph_.node(index);
    if (n && n->kind == MemKind::skill) return std::nullopt;
  }
  std::optional<std::string> incumbent;
  if (auto active = active_skill_node(skill.name, tenant); active && SkillMeta::from_node(*graph_.node(*active))) {
    incumbent = skill.name;
  }
  const NodeIndex added = ingest_skill(skill_input(name, "distilled", skill));
  if (auto record = SkillMeta::from_node(*graph_.node(added))) {
    record->status = SkillStatus::provisional;
    record->incumbent = std::move(incumbent);
    record->tenant_id = std::move(tenant);
    graph_.node_mut(added)->content = record->encode();
  }
  return added;
}

boost::asio::awaitable<std::uint64_t> MemoryEngine::ingest_provisional_candidates(
    std::vector<halyn_engine::executor::DistilledSkill> skills, std::optional<std::string> tenant) {
  auto hold = co_await state_.lock();
  std::uint64_t stored = 0;
  for (const auto& skill : skills) {
    auto record = from_executor(skill);
    if (record && ingest_provisional_candidate(*record, tenant)) ++stored;
  }
  co_return stored;
}

GateDecisions MemoryEngine::gate_skill_candidates() {
  using namespace skill_candidates;
  std::vector<std::pair<std::string, SkillMeta>> candidates;
  for (const NodeIndex index : graph_.graph().node_indices()) {
    const MemNode& n = *graph_.node(index);
    if (n.kind != MemKind::skill) continue;
    auto record = SkillMeta::from_node(n);
    if (record && record->status == SkillStatus::provisional) candidates.emplace_back(n.key, std::move(*record));
  }
  const double z = config_.skill_wilson_z;
  GateDecisions decisions;
  for (const auto& [key, record] : candidates) {
    bool promote = false;
    if (!record.stats.degraded) {
      const std::uint64_t n = outcomes(record.stats);
      if (n < config_.skill_min_trials) continue;
      const double candidate_bound = wilson_lower_bound(record.stats.success_count, n, z);
      std::optional<SkillMeta> incumbent;
      if (record.incumbent) {
        if (auto node = active_skill_node(*record.incumbent, record.tenant_id)) {
          incumbent = SkillMeta::from_node(*graph_.node(*node));
        }
      }
      if (incumbent) {
        promote = candidate_bound >
                  wilson_lower_bound(incumbent->stats.success_count, outcomes(incumbent->stats), z);
      } else {
        promote = !active_skill_node(without_candidate_suffix(key), record.tenant_id) &&
                  success_ratio(record.stats) >= config_.skill_success_threshold;
      }
    }
    if (promote) {
      if (promote_candidate(key)) decisions.promoted.push_back(key);
    } else if (reject_candidate(key)) {
      decisions.rejected.push_back(key);
    }
  }
  return decisions;
}

std::optional<std::pair<NodeIndex, SkillMeta>> MemoryEngine::pending_candidate(std::string_view name) const {
  for (const NodeIndex index : graph_.nodes_with_key(std::string(name))) {
    const MemNode* n = graph_.node(index);
    if (!n || n->kind != MemKind::skill) continue;
    auto record = SkillMeta::from_node(*n);
    if (!record || record->status == SkillStatus::active) return std::nullopt;
    return std::pair{index, std::move(*record)};
  }
  return std::nullopt;
}

std::optional<NodeIndex> MemoryEngine::promote_candidate(std::string_view name) {
  using namespace skill_candidates;
  auto pending = pending_candidate(name);
  if (!pending) return std::nullopt;
  auto& [candidate_node, candidate] = *pending;
  const std::string target = target_of(candidate, name);

  std::optional<NodeIndex> incumbent_node;
  std::optional<SkillMeta> incumbent;
  if (candidate.incumbent) {
    incumbent_node = active_skill_node(*candidate.incumbent, candidate.tenant_id);
    if (incumbent_node) {
      graph_.node_mut(*incumbent_node)->kind = MemKind::retired_skill;
      incumbent = SkillMeta::from_node(*graph_.node(*incumbent_node));
    }
  }

  const NodeIndex added = ingest_skill(skill_input(target, candidate.platform, candidate));

  graph::SkillStats stats = candidate.stats;
  stats.degraded = false;
  stats.broken_for_repair = false;
  const graph::SkillStats& own = candidate.stats;
  graph::SkillRevision revision;
  if (incumbent) {
    const double carry = std::clamp(config_.skill_carry_weight, 0.0, 1.0);
    const auto carried = [carry](std::uint64_t count) {
      return static_cast<std::uint64_t>(std::floor(carry * static_cast<double>(count)));
    };
    stats.success_count += carried(incumbent->stats.success_count);
    stats.fail_count += carried(incumbent->stats.fail_count);
    const double z = config_.skill_wilson_z;
    revision.version = incumbent->version + 1;
    revision.predecessor_version = incumbent->version;
    revision.diagnosis = fmt::format("incumbent v{} underperformed ({}/{} success)", incumbent->version,
                                     incumbent->stats.success_count, outcomes(incumbent->stats));
    revision.evidence = fmt::format(
        "candidate {}/{} (Wilson lb {:.2f}) beat incumbent {}/{} (Wilson lb {:.2f})", own.success_count,
        outcomes(own), wilson_lower_bound(own.success_count, outcomes(own), z), incumbent->stats.success_count,
        outcomes(incumbent->stats), wilson_lower_bound(incumbent->stats.success_count, outcomes(incumbent->stats), z));
    revision.outcome = fmt::format("promoted over incumbent v{}", incumbent->version);
  } else {
    revision.version = 1;
    revision.diagnosis = "net-new skill (no incumbent)";
    revision.evidence = fmt::format("candidate {}/{} (success ratio {:.2f}) cleared the promotion floor",
                                    own.success_count, outcomes(own), success_ratio(own));
    revision.outcome = "promoted as net-new skill";
  }
  revision.at = now();
  revision.rejected = take_rejected_candidates_for(candidate.scope, candidate.tenant_id, target);
  std::vector<graph::SkillRevision> history = incumbent ? incumbent->revision_history : std::vector<graph::SkillRevision>{};
  history.push_back(std::move(revision));
  if (history.size() > kHistoryKept) history.erase(history.begin(), history.end() - kHistoryKept);

  if (auto record = SkillMeta::from_node(*graph_.node(added))) {
    record->stats = stats;
    record->version = history.back().version;
    record->status = SkillStatus::active;
    record->incumbent.reset();
    record->tenant_id = candidate.tenant_id;
    record->revision_history = std::move(history);
    graph_.node_mut(added)->content = record->encode();
  }
  if (incumbent_node) graph_.add_edge(added, *incumbent_node, graph::EdgeKind::supersedes, 1.0f);
  remove_skill_and_trigger(candidate_node, name);
  return added;
}

bool MemoryEngine::reject_candidate(std::string_view name) {
  using namespace skill_candidates;
  auto pending = pending_candidate(name);
  if (!pending) return false;
  const auto& [node, record] = *pending;
  const std::string target = target_of(record, name);
  auto& edits = rejected_edits_[buffer_key(record.scope.domain, record.tenant_id)];
  const std::uint64_t fingerprint = graph::skill_fingerprint(target, record.description, record.code);
  if (std::none_of(edits.begin(), edits.end(), [&](const RejectedEdit& e) { return e.fingerprint == fingerprint; })) {
    edits.push_back({target, record.description, fingerprint});
    if (edits.size() > kRejectedPerKey) edits.erase(edits.begin(), edits.end() - kRejectedPerKey);
  }
  remove_skill_and_trigger(node, name);
  return true;
}

std::vector<graph::RejectedCandidate> MemoryEngine::take_rejected_candidates_for(
    const graph::SkillScope& scope, const std::optional<std::string>& tenant, std::string_view target) {
  auto it = rejected_edits_.find(buffer_key(scope.domain, tenant));
  if (it == rejected_edits_.end()) return {};
  std::vector<graph::RejectedCandidate> taken;
  for (const auto& edit : it->second) {
    if (edit.target == target) taken.push_back({"failed promotion gate", edit.description});
  }
  std::erase_if(it->second, [&](const RejectedEdit& edit) { return edit.target == target; });
  return taken;
}

}  // namespace halyn_memgine
