// The swarm: a list of agents run on one task, every agent's output and one
// summary answer. The base of the other patterns: the pipeline runs a
// sequential swarm, the vote and the supervisor parallel ones.
//
// Modes:
// - parallel: every agent answers the task at once, each in a task of its
//   own on the runtime (see Parallel run below).
// - sequential: one agent after another in list order; each later agent's
//   task is "{task}\n\nPrior agents' findings:\n{lines}", the answer lines
//   (300 bytes) of the usable outputs so far, written whenever any output is
//   listed, even an unusable one.
// - debate: a parallel pass, then a parallel pass of critiques: each agent
//   again, named "{name}_critique", its system prompt extended with the
//   other agents' first answers (lines of 300 bytes; an agent of the same
//   name counts as itself). Six outputs for three agents.
//
// Every agent is admitted by the run's budget first (a refusal is its
// `budget_skipped_output`, and the agent is not run), runs on a runtime of
// its own with its tools registered, and an answer is published: metered
// (`SharedInfra::record_output_metered`), written to the shared store under
// "agent.{name}.answer" by action "swarm.{name}", and listed. An agent that
// fails is an error output and never fails the run.
//
// Synthesis: no usable output gives kNoAnswer; one gives that answer, no
// synthesizer started; several ask the synthesizer (admitted, no tools),
// whose answer is the summary whatever its `error` says; without one, on a
// refusal or a failure, the "## {name}\n{answer}" blocks joined by "\n\n".
//
// Parallel run: the launching task provisions each agent's workspace (a
// failure is "workspace provisioning failed: {}", nothing admitted), admits
// it, builds its runtime (isolated with `isolate_state`), registers its
// tools and spawns it; only then are results awaited, and they are matched
// to their agents whatever order they end in. With `isolate_state` each
// agent writes to a store of its own, merged into the shared one after all
// answers are published; when the shared services carry concurrency gating,
// a commit gate over the agents' reads and writes decides first: a rejected
// agent reports the rejection (still metered, nothing of it published), an
// aborted batch fails the run (`concurrency_aborted`, nothing written).
// Accepted contexts merge in byte order of their names with gating, in agent
// order without.
//
// Cancellation (pattern_outputs.hpp): no agent starts once the token is
// raised; a parallel run stops waiting for the agents still running, which
// run on to their end unseen (their outputs are dropped; each task owns what
// it uses). Either way such an agent is a `cancelled_output`, and the
// synthesizer is not started.
//
// Every run is inside an INFO span "multi.swarm" (target
// halyn_multi::patterns::swarm); a debate's passes are runs of their own.
//
// Thread-safety: a swarm is read-only while it runs, so one swarm may run
// any number of times at once. The swarm and `infra` are borrowed until the
// operation ends.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/record.hpp"
#include "halyn/multi/agent.hpp"
#include "halyn/multi/agent_runner.hpp"
#include "halyn/multi/error.hpp"
#include "halyn/multi/patterns/pattern_outputs.hpp"
#include "halyn/multi/shared.hpp"
#include "halyn/multi/workspace.hpp"

namespace halyn_multi::patterns {

enum class SwarmMode { parallel, sequential, debate };

inline const auto& json_enum(std::type_identity<SwarmMode>) {
  static const halyn_core::json::Enumeration<SwarmMode> e(
      {{SwarmMode::parallel, "parallel"}, {SwarmMode::sequential, "sequential"}, {SwarmMode::debate, "debate"}});
  return e;
}

// Written only, every key always.
struct SwarmResult {
  std::string task;
  // One per agent (two in a debate), in agent order.
  std::vector<AgentOutput> outputs;
  std::string final_summary;
};

inline const auto& json_record(std::type_identity<SwarmResult>) {
  using namespace halyn_core::json;
  static const Record<SwarmResult> record("SwarmResult", {
      field("task", &SwarmResult::task),
      field("outputs", &SwarmResult::outputs),
      field("final_summary", &SwarmResult::final_summary),
  });
  return record;
}

// The summary when no output is usable.
inline constexpr std::string_view kNoAnswer = "[no agent produced an answer]";
// The error of an agent whose workspace could not be made: the reason.
inline constexpr std::string_view kWorkspaceProvisioningFailed = "workspace provisioning failed: {}";
// The byte limits of an answer quoted in a prompt.
inline constexpr std::size_t kFindingsLineBytes = 300;
inline constexpr std::size_t kSynthesisLineBytes = 500;

struct Swarm {
  std::vector<AgentSpec> agents;
  SwarmMode mode = SwarmMode::parallel;
  std::optional<AgentSpec> synthesizer;
  // Parallel runs only.
  std::optional<WorkspaceConfig> workspace;
  bool isolate_state = false;

  // No synthesizer, no workspace, shared state.
  static Swarm make(std::vector<AgentSpec> agents, SwarmMode mode);
  // Sets the synthesizer, replacing an earlier one.
  Swarm with_synthesizer(AgentSpec spec) &&;

  // Runs the swarm by its mode and synthesizes the summary. Fails only when
  // a parallel run's commit gate aborts.
  boost::asio::awaitable<std::expected<SwarmResult, MultiError>> run(std::string task,
                                                                      std::shared_ptr<AgentRunner> runner,
                                                                      const SharedInfra& infra,
                                                                      PatternCancel cancel = std::nullopt) const;

  boost::asio::awaitable<std::expected<SwarmResult, MultiError>> run_parallel(
      std::string task, std::shared_ptr<AgentRunner> runner, const SharedInfra& infra,
      PatternCancel cancel = std::nullopt) const;
  // The outputs, one per agent.
  boost::asio::awaitable<std::vector<AgentOutput>> run_sequential(std::string task,
                                                                  std::shared_ptr<AgentRunner> runner,
                                                                  const SharedInfra& infra,
                                                                  PatternCancel cancel = std::nullopt) const;
  // The same over borrowed agents, which must outlive the operation: a
  // caller holding its agents elsewhere does not copy them into a swarm.
  static boost::asio::awaitable<std::vector<AgentOutput>> run_in_turn(std::span<const AgentSpec> agents,
                                                                      std::string task,
                                                                      std::shared_ptr<AgentRunner> runner,
                                                                      const SharedInfra& infra,
                                                                      PatternCancel cancel = std::nullopt);
  // The first pass's outputs, then the critiques'.
  boost::asio::awaitable<std::expected<std::vector<AgentOutput>, MultiError>> run_debate(
      std::string task, std::shared_ptr<AgentRunner> runner, const SharedInfra& infra,
      PatternCancel cancel = std::nullopt) const;

  // The summary of `outputs` (see Synthesis above); never fails.
  static boost::asio::awaitable<std::string> synthesize(const std::optional<AgentSpec>& synthesizer,
                                                        std::string task, const std::vector<AgentOutput>& outputs,
                                                        std::shared_ptr<AgentRunner> runner,
                                                        const SharedInfra& infra,
                                                        PatternCancel cancel = std::nullopt);
};

}  // namespace halyn_multi::patterns
