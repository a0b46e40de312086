// Action records throughput:
//   - build_dag over 10,000 independent tool calls, and over 10,000 state
//     writes of one key (a chain of 10,000 levels);
//   - reading and writing an ActionProposal of about 5 MB;
//   - writing the ProposalResult of a run of 1,000 trivial tool calls, as
//     `execute` hands it to Python.
// Prints levelled proposals per second and MB/s of JSON text.
#include "bench_timing.hpp"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "halyn/ir/dag.hpp"
#include "halyn/ir/proposal.hpp"
#include "halyn/ir/results.hpp"

namespace {

namespace json = halyn_core::json;
using halyn_ir::Action;
using halyn_ir::ActionProposal;
using halyn_ir::ActionType;

// Rounds per second of `run`, and the milliseconds of one round.
template <class F>
double rounds_per_second(F&& run, double& ms_each) {
  const auto timing = halyn_bench::time_rounds(run);
  ms_each = timing.ms_each();
  return timing.per_second();
}

void measure_dag(const char* what, const std::vector<Action>& actions, std::size_t expected_levels) {
  double ms = 0;
  const double per_second = rounds_per_second(
      [&] {
        if (halyn_ir::build_dag(actions).size() != expected_levels) std::abort();
      },
      ms);
  std::printf("%-50s %10.1f ops/s  (%.3f ms each)\n", what, per_second, ms);
}

void measure_text(const char* what, std::size_t bytes, auto&& run) {
  double ms = 0;
  const double per_second = rounds_per_second(run, ms);
  std::printf("%-50s %10.1f MB/s   (%zu bytes, %.2f ms each)\n", what, per_second * bytes / 1e6, bytes, ms);
}

Action make_action(std::size_t i) {
  Action a;
  a.id = "a" + std::to_string(i);
  a.type = static_cast<ActionType>(i % 4);
  a.tool = "tool_" + std::to_string(i % 17);
  a.parameters["key"] = "state/key/" + std::to_string(i);
  a.parameters["value"] = json::Json{{"count", i}, {"ratio", static_cast<double>(i) / 7.0}, {"label", "Ünïcode"}};
  a.preconditions.push_back({.key = "state/key/" + std::to_string(i), .op = "exists"});
  a.expected_effects["state/key/" + std::to_string(i)] = true;
  a.state_dependencies = {"state/key/" + std::to_string(i / 2)};
  a.read_set = {"r" + std::to_string(i), "shared"};
  a.write_set = {"w" + std::to_string(i)};
  a.assumptions.push_back({.key = "shared", .expected_value = json::Json(1), .read_version = i});
  a.idempotent = i % 2 == 0;
  if (i % 3 == 0) a.timeout_ms = 1000 + i;
  a.metadata["note"] = "step " + std::to_string(i) + " with \"quotes\" and a\ttab";
  return a;
}

// The result of running 1,000 bare tool calls that each answered {}: the
// proposal twice (final and accepted preimage), one lineage entry, the
// results with their durations and times.
halyn_ir::ProposalResult run_result() {
  ActionProposal proposal{.id = "bench"};
  proposal.timestamp = *halyn_core::DateTime::parse("2024-03-05T10:15:30.123456789Z");
  std::vector<halyn_ir::ActionResult> results;
  halyn_ir::CostSummary cost;
  for (std::size_t i = 0; i < 1000; ++i) {
    proposal.actions.push_back(Action{.id = "a" + std::to_string(i), .tool = "tool"});
    halyn_ir::ActionResult& r = results.emplace_back();
    r.action_id = proposal.actions.back().id;
    r.status = halyn_ir::ActionStatus::succeeded;
    r.output = json::Json::object();
    r.duration_ms = 0.0123 + static_cast<double>(i) / 997.0;
    r.timestamp = proposal.timestamp;
    cost.total_duration_ms += *r.duration_ms;
  }
  cost.tool_calls = cost.actions_executed = 1000;
  const std::string digest(64, 'a');
  auto result = halyn_ir::ProposalResult::for_proposal(proposal, std::move(results), cost);
  result.replan_lineage.push_back({.proposal_id = "bench", .proposal_digest = digest});
  result.accepted_proposal_preimages.push_back({.proposal_digest = digest, .proposal = std::move(proposal)});
  return result;
}

}  // namespace

int main() {
  constexpr std::size_t kActions = 10'000;
  const std::vector<Action> tool_calls(kActions, Action{.type = ActionType::tool_call});
  measure_dag("build_dag, 10,000 independent tool calls", tool_calls, 1);

  Action write{.type = ActionType::state_write};
  write.parameters["key"] = "counter";
  const std::vector<Action> writes(kActions, write);
  measure_dag("build_dag, 10,000 state writes of one key", writes, kActions);

  ActionProposal proposal{.id = "proposal-1", .source = "bench"};
  proposal.timestamp = *halyn_core::DateTime::parse("2024-03-05T10:15:30.123Z");
  while (json::write(proposal).size() < 5'000'000) {
    for (int i = 0; i < 1000; ++i) proposal.actions.push_back(make_action(proposal.actions.size()));
  }
  const std::string text = json::write(proposal);
  measure_text("ActionProposal read, ~5 MB", text.size(), [&] {
    if (!json::read<ActionProposal>(text)) std::abort();
  });
  measure_text("ActionProposal write, ~5 MB", text.size(), [&] {
    if (json::write(proposal).size() != text.size()) std::abort();
  });

  const halyn_ir::ProposalResult result = run_result();
  const std::size_t result_bytes = halyn_ir::write_json(result)->size();
  measure_text("ProposalResult write, 1,000 tool-call results", result_bytes, [&] {
    if (halyn_ir::write_json(result)->size() != result_bytes) std::abort();
  });
  return 0;
}
