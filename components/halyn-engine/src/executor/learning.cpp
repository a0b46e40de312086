#include <algorithm>
#include <iterator>
#include <utility>

#include "halyn/engine/memgine.hpp"
#include "run_path.hpp"

namespace halyn_engine::executor {
namespace {

using halyn_core::json::Json;
using halyn_eventlog::EventKind;

bool is_failure(const TraceEvent& event) {
  return event.kind == "action_failed" || event.kind == "action_rejected" || event.kind == "policy_violation";
}

// One model round: a failed call or an unreadable reply teaches nothing,
// and neither may stop the rest of the learning.
boost::asio::awaitable<void> distil(MemgineEngine& engine, std::string prompt, std::vector<DistilledSkill>& skills) {
  auto reply = co_await engine.generate(std::move(prompt));
  if (!reply) co_return;
  std::ranges::move(engine.parse_skills(*reply), std::back_inserter(skills));
}

}  // namespace

PartitionedTrace partition_trace(std::vector<TraceEvent> trace) {
  PartitionedTrace split;
  for (auto& event : trace) {
    if (is_failure(event)) {
      split.failures.push_back(std::move(event));
    } else if (event.kind == "action_succeeded") {
      split.successes.push_back(std::move(event));
    }
  }
  return split;
}

boost::asio::awaitable<void> learn_from_run(const Runtime& runtime, const std::string& proposal_id,
                                            const std::vector<halyn_ir::Action>& actions,
                                            const std::vector<halyn_ir::ActionResult>& results,
                                            const std::optional<std::string>& tenant) {
  if (!runtime.services()->learning_enabled || !runtime.services()->memgine) co_return;
  const auto trace = distillation_trace(results, actions);

  const std::shared_ptr<MemgineEngine> attached = co_await attached_memgine(*runtime.services());
  if (!attached) co_return;
  MemgineEngine& engine = *attached;

  std::vector<DistilledSkill> skills;
  if (engine.has_model()) {
    auto split = partition_trace(trace);
    if (!split.successes.empty()) co_await distil(engine, engine.success_distillation_prompt(split.successes), skills);
    if (!split.failures.empty()) co_await distil(engine, engine.failure_distillation_prompt(split.failures), skills);
  }
  if (skills.empty()) co_return;

  std::vector<std::string> names;
  names.reserve(skills.size());
  for (const auto& skill : skills) names.push_back(skill.name);
  const auto skills_count = skills.size();
  const auto ingested = co_await engine.ingest_provisional_candidates(std::move(skills), tenant);

  const halyn_eventlog::EventSubject subject{std::nullopt, proposal_id};
  // Held across the evolution calls so that the run's learning events are
  // not interleaved with any other event of the log.
  auto log = co_await runtime.services()->event_log->lock();
  log->append(EventKind::skill_distilled, subject,
              {{"skills_count", Json(skills_count)},
               {"provisional_ingested", Json(ingested)},
               {"skill_names", halyn_core::json::to_value(names)}});

  const auto domains = co_await engine.domains_needing_evolution(engine.evolution_threshold());
  const auto failures = failure_trace(trace);
  if (failures.empty()) co_return;
  for (const auto& domain : domains) {
    auto evolved = co_await engine.evolve_skills_with_tenant(domain, std::nullopt, failures);
    if (!evolved || evolved->empty()) continue;
    log->append(EventKind::evolution_triggered, subject,
                {{"domain", Json(domain)}, {"new_skills", Json(evolved->size())}});
  }
}

}  // namespace halyn_engine::executor
