// The engine behind the executor's learning seam: distillation prompts and
// model calls, domain statistics and evolution, and consolidation.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <iterator>

#include "halyn/core/log.hpp"
#include "halyn/memgine/engine/memory_engine.hpp"

namespace halyn_memgine {

namespace executor = halyn_engine::executor;
using graph::MemKind;
using graph::SkillMeta;

namespace skill_learning {

bool is_failure_kind(std::string_view kind) {
  return kind == "action_failed" || kind == "action_rejected" || kind == "policy_violation";
}

void append_line(std::string& text, std::string_view line) {
  if (!text.empty()) text += '\n';
  text += line;
}

}  // namespace skill_learning

std::string MemoryEngine::success_distillation_prompt(const std::vector<executor::TraceEvent>& successes) const {
  return halyn_memgine::success_distillation_prompt(successes);
}

std::string MemoryEngine::failure_distillation_prompt(const std::vector<executor::TraceEvent>& failures) const {
  return halyn_memgine::failure_distillation_prompt(failures);
}

boost::asio::awaitable<halyn_core::Result<std::string, executor::MemgineError>> MemoryEngine::generate(
    std::string prompt) {
  if (!inference_) co_return halyn_core::fail(executor::MemgineErrc::model_failed, "no model is attached");
  halyn_inference::tasks::generate::GenerateRequest request;
  request.prompt = std::move(prompt);
  request.model = config_.distill_model;
  request.params.temperature = 0.3;
  request.params.max_tokens = 1024;
  auto reply = co_await inference_->generate(std::move(request));
  if (!reply) co_return halyn_core::fail(executor::MemgineErrc::model_failed, reply.error().message);
  co_return std::move(*reply);
}

boost::asio::awaitable<std::optional<std::string>> MemoryEngine::distill_call(std::string prompt) {
  auto reply = co_await generate(std::move(prompt));
  if (!reply) co_return std::nullopt;
  co_return std::move(*reply);
}

std::vector<executor::DistilledSkill> MemoryEngine::parse_skills(std::string_view reply) const {
  std::vector<executor::DistilledSkill> out;
  for (const auto& skill : halyn_memgine::parse_skills(reply)) out.push_back(to_executor(skill));
  return out;
}

std::vector<std::string> MemoryEngine::domains_needing_evolution_for_tenant(const std::optional<std::string>& tenant,
                                                                            double threshold) const {
  std::vector<std::string> domains;
  for (const auto& [key, stats] : domain_stats_) {
    const std::uint64_t total = stats.successes + stats.failures;
    if (key.tenant != tenant || total < 3) continue;
    if (static_cast<double>(stats.successes) / static_cast<double>(total) < threshold) domains.push_back(key.domain);
  }
  return domains;
}

boost::asio::awaitable<std::vector<std::string>> MemoryEngine::domains_needing_evolution(double threshold) {
  auto hold = co_await state_.lock();
  co_return domains_needing_evolution_for_tenant(std::nullopt, threshold);
}

void MemoryEngine::mark_evolved_for_tenant(const std::optional<std::string>& tenant, std::string_view domain) {
  auto it = domain_stats_.find(buffer_key(std::string(domain), tenant));
  if (it == domain_stats_.end()) return;
  it->second = {0, 0, now()};
}

boost::asio::awaitable<halyn_core::Result<std::vector<executor::DistilledSkill>, executor::MemgineError>>
MemoryEngine::evolve_skills_with_tenant(std::string domain, std::optional<std::string> tenant,
                                        std::vector<executor::TraceEvent> events) {
  using namespace skill_learning;
  std::vector<executor::DistilledSkill> proposals;
  if (!inference_) co_return proposals;

  std::string failures;
  for (const auto& event : events) {
    if (is_failure_kind(event.kind)) {
      append_line(failures, fmt::format("- tool={}, error={}", event.tool.value_or("?"), trace_error(event)));
    }
  }
  if (failures.empty()) co_return proposals;

  std::string prompt;
  {
    auto hold = co_await state_.lock();
    std::string current;
    for (const NodeIndex index : graph_.graph().node_indices()) {
      const MemNode& node = *graph_.node(index);
      if (node.kind != MemKind::skill) continue;
      auto record = SkillMeta::from_node(node);
      if (!record || record->tenant_id != tenant) continue;
      if (!record->scope.domain) {
        append_line(current, fmt::format("- [global] {}: {}", record->name, record->description));
      } else if (*record->scope.domain == domain) {
        append_line(current, fmt::format("- [{}] {}: {}", domain, record->name, record->description));
      }
    }
    if (current.empty()) current = "No skills exist yet for this domain.";
    std::string rejected;
    if (auto it = rejected_edits_.find(buffer_key(domain, tenant)); it != rejected_edits_.end()) {
      for (const auto& edit : it->second) append_line(rejected, fmt::format("- {}: {}", edit.target, edit.description));
    }
    if (rejected.empty()) rejected = "(none)";
    prompt = evolution_prompt(domain, current, failures, rejected);
  }

  auto reply = co_await distill_call(std::move(prompt));
  if (!reply) co_return proposals;
  // The skills the prompt named may have changed meanwhile: each proposal
  // meets the engine as it is now, through the candidate checks.
  auto hold = co_await state_.lock();
  bool stored = false;
  for (const auto& skill : halyn_memgine::parse_skills(*reply)) {
    stored = ingest_provisional_candidate(skill, tenant).has_value() || stored;
    proposals.push_back(to_executor(skill));
  }
  if (stored) mark_evolved_for_tenant(tenant, domain);
  co_return proposals;
}

boost::asio::awaitable<executor::ConsolidationReport> MemoryEngine::consolidate() {
  halyn_core::log::Span span =
      halyn_core::log::Span::open(halyn_core::log::Level::info, "halyn_memgine::engine", "memgine.consolidate", {});
  auto turn = co_await pass_turn_.lock();
  executor::ConsolidationReport report;

  {
    auto hold = co_await state_.lock();
    const std::size_t before = graph_.graph().node_count();
    graph_.prune_expired(now());
    report.expired_pruned = before - graph_.graph().node_count();
    report.superseded_gc = graph_.gc_superseded(1);
  }

  const auto compaction = co_await compaction_pass();
  report.turns_compacted = compaction.turns_summarized;
  report.summaries_created = compaction.summaries_created;
  report.conv_facts_extracted = compaction.facts_extracted;

  std::vector<BufferKey> due;
  {
    StateHold hold(co_await state_.lock());
    // A vector is stale once its slot is vacant or holds a later occupant.
    report.stale_embeddings_removed = std::erase_if(embeddings_, [this](const auto& entry) {
      return !graph_.node(entry.first) || graph_.graph().generation(entry.first) != entry.second.generation;
    });
    report.nodes_embedded = co_await flush_embeddings(hold);
    for (const auto& [key, stats] : domain_stats_) {
      const std::uint64_t total = stats.successes + stats.failures;
      if (total > 2 && static_cast<double>(stats.successes) / static_cast<double>(total) <
                           config_.skill_success_threshold) {
        due.push_back(key);
      }
    }
  }
  for (const auto& key : due) {
    auto evolved = co_await evolve_skills_with_tenant(key.domain, key.tenant, {});
    if (evolved && !evolved->empty()) report.domains_evolved.push_back(key.domain);
  }

  auto hold = co_await state_.lock();
  auto decisions = gate_skill_candidates();
  report.candidates_promoted = std::move(decisions.promoted);
  report.candidates_rejected = std::move(decisions.rejected);
  report.total_nodes = graph_.graph().node_count();
  report.total_edges = graph_.graph().edge_count();
  report.embedding_coverage = embedding_coverage();
  co_return report;
}

}  // namespace halyn_memgine
