// The services every agent of one multi-agent run shares.
//
// A pattern, a workflow run or the task scheduler holds one `SharedInfra` and
// passes it by reference to everything that runs agents. For each agent it
// calls, in this order: `begin_agent` (a refused agent is not run and nothing
// is charged for it); `make_runtime`, or `make_isolated_runtime` for an
// isolated parallel agent; the agent through an AgentRunner with that
// runtime; and on a successful run `record_output` (or
// `record_output_metered`, which also writes an event).
//
// It is a passive record of shared handles: it owns no thread or task and has
// no copy operation. Every runtime made from it refers to the same store, log
// and policies and keeps them alive on its own. Builders take and answer the
// record by value, so a caller writes a chain:
//
//   auto infra = SharedInfra::make().with_concurrency_gating().with_budget(limits);
//
// Thread-safety: used by many agent tasks at once on the multi-thread
// runtime. The budget takes no lock; the log is reached only under its
// asynchronous mutex, for one append; the policies are behind an
// asynchronous read-write lock that many executors read at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/error.hpp"
#include "halyn/engine/runtime.hpp"
#include "halyn/multi/agent.hpp"
#include "halyn/multi/budget.hpp"
#include "halyn/multi/task_context.hpp"
#include "halyn/state/state_store.hpp"
#include "halyn/verify/concurrency.hpp"

namespace halyn_multi {

// The settings of the concurrency gate of a gated run.
struct ConcurrencyGating {
  // Every agent of a gated parallel batch advances it (acquire-release) when
  // it starts and when it finishes and keeps the values it saw, so the gate
  // can tell whether others moved the run on in between.
  std::shared_ptr<std::atomic<std::uint64_t>> generation;
  // Abort at or below l0, ask for approval at or below l1.
  halyn_verify::concurrency::ConcurrencyGatePolicy policy;
};

struct SharedInfra;

// The four services of a run without its gating: what a tool that starts
// agents of its own keeps of the caller's SharedInfra, handle by handle.
struct RunServices {
  std::shared_ptr<halyn_state::StateStore> state;
  std::shared_ptr<halyn_engine::executor::SharedEventLog> event_log;
  std::shared_ptr<halyn_engine::executor::SharedPolicy> policies;
  std::shared_ptr<CoordinationBudget> budget;

  static RunServices of(const SharedInfra& infra);
};

struct SharedInfra {
  std::shared_ptr<halyn_state::StateStore> state;
  std::shared_ptr<halyn_engine::executor::SharedEventLog> event_log;
  // Consulted by every executor of the run, isolated ones too.
  std::shared_ptr<halyn_engine::executor::SharedPolicy> policies;
  std::shared_ptr<CoordinationBudget> budget;
  // Present only after with_concurrency_gating.
  std::optional<ConcurrencyGating> gating;
  // The blocks of the run's runtimes, kept between agents (see
  // make_runtime); over the services above as `make` and `over` set them.
  std::shared_ptr<const halyn_engine::executor::RuntimePool> runtimes;

  // A fresh store, log and empty policy engine, an unlimited budget, no
  // gating.
  static SharedInfra make();
  // A record over the given services, no gating.
  static SharedInfra over(RunServices services);

  SharedInfra(SharedInfra&&) noexcept = default;
  SharedInfra& operator=(SharedInfra&&) noexcept = default;
  SharedInfra(const SharedInfra&) = delete;
  SharedInfra& operator=(const SharedInfra&) = delete;

  // Installs a new budget with zero counters; holders of the previous one go
  // on charging that one.
  SharedInfra with_budget(BudgetLimits limits) &&;
  // Installs gating with a new generation counter at 0 and the default gate
  // policy, replacing any earlier gating.
  SharedInfra with_concurrency_gating() &&;

  // An executor over the shared store, log and policies, as fresh as a new
  // one; its block comes from `runtimes`, so the agents of a long run do not
  // each build one (a record whose services were replaced since gets a new
  // runtime built for it).
  halyn_engine::executor::Runtime make_runtime() const;
  // An executor over a private store and log made for `agent_name`, sharing
  // only the policies, and the agent's context (runtime first): its writes
  // reach `state` once the context is merged.
  std::pair<halyn_engine::executor::Runtime, AgentContext> make_isolated_runtime(std::string agent_name) const;

  // Admits one more agent under the budget (CoordinationBudget::try_begin_agent).
  halyn_core::Result<void, BudgetError> begin_agent() const;
  // Charges the output's token accounting to the budget; nothing without one.
  void record_output(const AgentOutput& output) const;
  // The same, then one inference_metered event in the shared log with the
  // agent's name under "agent", its tools joined by "," under "tools" when
  // it used any, and its duration, tokens and cost as metering figures. No
  // event without token accounting.
  boost::asio::awaitable<void> record_output_metered(const AgentOutput& output) const;

 private:
  SharedInfra() = default;
};

}  // namespace halyn_multi
