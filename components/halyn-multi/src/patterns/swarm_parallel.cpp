// The parallel mode of the swarm: launch, join, commit gate, publish, merge.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <set>
#include <variant>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "halyn/multi/concurrency.hpp"
#include "halyn/multi/mailbox.hpp"
#include "halyn/multi/patterns/swarm.hpp"
#include "halyn/multi/task_context.hpp"
#include "halyn/verify/concurrency.hpp"
#include "joined_tasks.hpp"
#include "swarm_steps.hpp"

namespace halyn_multi::patterns {

namespace swarm_parallel_impl {

namespace concurrency = halyn_verify::concurrency;
using Generation = std::shared_ptr<std::atomic<std::uint64_t>>;

// Everything one agent task uses, owned by the task: a run that stops
// waiting for it (cancellation) may end while it still runs.
struct AgentRun {
  AgentSpec spec;
  std::string task;
  std::shared_ptr<AgentRunner> runner;
  // Set once the agent is admitted.
  std::optional<halyn_engine::executor::Runtime> runtime;
  std::shared_ptr<Mailbox> mailbox;
  std::optional<AgentWorkspace> workspace;
  // Present exactly for an isolated agent.
  std::optional<AgentContext> context;
  // Null without gating.
  Generation generation;
  PatternCancel cancel;
};

// What an agent task hands back: the runner's result, the context of an
// isolated agent, and the generations it saw at its start and its end (0
// without gating).
struct AgentEnd {
  std::expected<AgentOutput, MultiError> run;
  std::optional<AgentContext> context;
  std::uint64_t read_at = 0;
  std::uint64_t commit_at = 0;
  // The token was raised before the agent started, so it never ran.
  bool never_started = false;
};

// A finished agent's output on its way to publishing.
struct Finished {
  AgentOutput output;
  std::optional<AgentContext> context;
};

boost::asio::awaitable<AgentEnd> run_agent(AgentRun& run) {
  AgentEnd end;
  // The task may first run after the token was raised (the join no longer
  // waits for it): then the agent must not start.
  if (is_cancelled(run.cancel)) {
    end.never_started = true;
    co_return end;
  }
  if (run.generation) end.read_at = run.generation->fetch_add(1, std::memory_order_acq_rel);
  auto call = run.runner->run(std::move(run.spec), std::move(run.task), *run.runtime, run.mailbox);
  if (run.context) {
    end.run = co_await TaskScope::run(*run.context, std::move(call));
  } else {
    end.run = co_await std::move(call);
  }
  if (run.generation) end.commit_at = run.generation->fetch_add(1, std::memory_order_acq_rel);
  end.context = std::move(run.context);
  co_return end;
}

// The agent's task: the run, then the release of what it held, whatever
// way the run ended.
boost::asio::awaitable<AgentEnd> agent_task(AgentRun run) {
  std::exception_ptr failure;
  AgentEnd end;
  try {
    end = co_await run_agent(run);
  } catch (...) {
    failure = std::current_exception();
  }
  run.runtime.reset();
  if (run.workspace) co_await release_async(std::move(*run.workspace));
  if (failure) std::rethrow_exception(failure);
  co_return end;
}

// The agent's operation for the commit gate: what it read of the keys that
// were there before the run, and everything it wrote.
concurrency::AgentOp agent_op(const AgentOutput& output, const AgentEnd& end,
                              const std::set<std::string, std::less<>>& pre_run_keys) {
  concurrency::AgentOp op;
  op.id = output.name;
  op.agent = output.name;
  op.write_set = end.context->state->keys();
  for (const std::string& key : op.write_set) {
    if (pre_run_keys.contains(key)) op.read_set.push_back(key);
  }
  op.tools_read = output.tools_used;
  op.read_at = end.read_at;
  op.commit_at = end.commit_at;
  return op;
}

// The output of a finished agent whose commit the gate refused: what it
// spent, none of what it said.
AgentOutput rejected_output(const AgentOutput& output, std::string reason) {
  AgentOutput rejected;
  rejected.name = output.name;
  rejected.turns = output.turns;
  rejected.tool_calls = output.tool_calls;
  rejected.duration_ms = output.duration_ms;
  rejected.error = std::move(reason);
  rejected.tokens = output.tokens;
  rejected.tools_used = output.tools_used;
  return rejected;
}

}  // namespace swarm_parallel_impl

boost::asio::awaitable<std::expected<SwarmResult, MultiError>> Swarm::run_parallel(
    std::string task, std::shared_ptr<AgentRunner> runner, const SharedInfra& infra, PatternCancel cancel) const {
  using namespace swarm_parallel_impl;
  auto mailbox = std::make_shared<Mailbox>();
  const bool gated = isolate_state && infra.gating.has_value();
  Generation generation = gated ? infra.gating->generation : nullptr;
  std::set<std::string, std::less<>> pre_run_keys;
  if (gated) {
    for (std::string& key : infra.state->keys()) pre_run_keys.insert(std::move(key));
  }

  // Launch: an agent's slot holds its final output when it never started.
  detail::JoinedTasks<AgentEnd> tasks(agents.size());
  auto executor = co_await boost::asio::this_coro::executor;
  std::vector<std::optional<AgentOutput>> ready(agents.size());
  for (std::size_t slot = 0; slot < agents.size(); ++slot) {
    const AgentSpec& spec = agents[slot];
    if (is_cancelled(cancel)) {
      ready[slot] = cancelled_output(spec.name);
      continue;
    }
    std::optional<AgentWorkspace> agent_workspace;
    if (workspace) {
      auto provisioned = co_await provision_async(*workspace, spec.name);
      if (!provisioned) {
        ready[slot] = error_output(spec.name, fmt::format(fmt::runtime(kWorkspaceProvisioningFailed),
                                                          provisioned.error().message));
        continue;
      }
      agent_workspace.emplace(std::move(*provisioned));
    }
    if (auto admitted = infra.begin_agent(); !admitted) {
      ready[slot] = budget_skipped_output(spec.name, admitted.error());
      if (agent_workspace) co_await release_async(std::move(*agent_workspace));
      continue;
    }
    AgentRun run{.spec = agent_workspace ? inject(*agent_workspace, spec) : spec,
                 .task = task,
                 .runner = runner,
                 .mailbox = mailbox,
                 .workspace = std::move(agent_workspace),
                 .generation = generation,
                 .cancel = cancel};
    if (isolate_state) {
      auto [runtime, context] = infra.make_isolated_runtime(spec.name);
      run.runtime.emplace(std::move(runtime));
      run.context.emplace(std::move(context));
    } else {
      run.runtime.emplace(infra.make_runtime());
    }
    co_await detail::register_tools(*run.runtime, run.spec);
    tasks.spawn(executor, slot, agent_task(std::move(run)));
  }

  auto joined = co_await tasks.join(cancel);

  // Resolve, in agent order: an output that is final, or a finished agent.
  std::vector<std::variant<AgentOutput, Finished>> resolved;
  resolved.reserve(agents.size());
  std::vector<concurrency::AgentOp> ops;
  for (std::size_t slot = 0; slot < agents.size(); ++slot) {
    const std::string& name = agents[slot].name;
    if (ready[slot]) {
      resolved.emplace_back(std::move(*ready[slot]));
    } else if (!joined[slot] || (*joined[slot] && (*joined[slot])->never_started)) {
      resolved.emplace_back(cancelled_output(name));
    } else if (!*joined[slot]) {
      resolved.emplace_back(join_error_output(name, joined[slot]->error()));
    } else if (AgentEnd& end = **joined[slot]; !end.run) {
      // Nothing of a failed agent's private state is ever published.
      resolved.emplace_back(error_output(name, std::move(end.run.error().message)));
    } else {
      if (gated) ops.push_back(agent_op(*end.run, end, pre_run_keys));
      resolved.emplace_back(Finished{std::move(*end.run), std::move(end.context)});
    }
  }

  std::optional<ConcurrencyGuard> guard;
  if (gated) {
    auto report = concurrency::analyze(ops);
    auto gate = concurrency::gate_concurrency(report, infra.gating->policy);
    guard.emplace(ConcurrencyGuard::from_gate(std::move(report), std::move(gate)));
    co_await guard->audit(*infra.event_log);
    if (guard->batch_aborted()) {
      for (const auto& agent : resolved) {
        if (const auto* finished = std::get_if<Finished>(&agent)) co_await infra.record_output_metered(finished->output);
      }
      co_return halyn_core::fail(MultiErrc::concurrency_aborted, guard->anomaly_summary());
    }
  }

  std::vector<AgentOutput> outputs;
  outputs.reserve(agents.size());
  std::vector<AgentContext> accepted;
  for (auto& agent : resolved) {
    if (auto* failed = std::get_if<AgentOutput>(&agent)) {
      outputs.push_back(std::move(*failed));
      continue;
    }
    Finished& finished = std::get<Finished>(agent);
    if (auto reason = guard ? guard->rejection_reason(finished.output.name) : std::nullopt) {
      co_await infra.record_output_metered(finished.output);
      outputs.push_back(rejected_output(finished.output, std::move(*reason)));
      continue;
    }
    if (finished.context) accepted.push_back(std::move(*finished.context));
    co_await detail::publish_answer(infra, std::move(finished.output), outputs);
  }
  // With gating the last merged of several writers of a key is the one last
  // in byte order of the names, whatever order the agents were listed in.
  if (gated) {
    std::ranges::stable_sort(accepted, std::less<>(), [](const AgentContext& context) -> const std::string& {
      return context.name;
    });
  }
  for (const AgentContext& context : accepted) context.merge_to_parent();

  std::string summary = co_await synthesize(synthesizer, task, outputs, std::move(runner), infra, std::move(cancel));
  co_return SwarmResult{std::move(task), std::move(outputs), std::move(summary)};
}

}  // namespace halyn_multi::patterns
