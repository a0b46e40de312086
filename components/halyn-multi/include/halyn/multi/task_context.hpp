// The private state of one isolated agent, and the task-local slot that
// holds it while the agent runs.
//
// An isolated agent of a parallel batch works on a `StateStore` and an
// `EventLog` of its own (the executor made for it by
// `SharedInfra::make_isolated_runtime` uses them), so its writes stay
// private until the batch's concurrency guard lets it commit; then
// `merge_to_parent` publishes them into the run's shared store. Copies of a
// context share its store, log and parent.
//
// `TaskScope::run` runs an agent's operation with its context in
// `kAgentContext`: the slot answers that context whenever the operation runs
// (after every suspension, on whichever thread resumes it, inside its
// blocking sections) and none anywhere else. Two agents running at the same
// time on one thread each see their own.
//
// Thread-safety: a context is shared by the threads that resume its agent;
// its stores lock themselves. Merges of different agents into one parent may
// run one after another; each write is atomic on its own, a merge as a whole
// is not.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/task_local.hpp"
#include "halyn/engine/runtime.hpp"
#include "halyn/state/state_store.hpp"

namespace halyn_multi {

struct AgentContext {
  std::string name;
  // The agent's own store and log, new and empty when the context is made.
  std::shared_ptr<halyn_state::StateStore> state;
  std::shared_ptr<halyn_engine::executor::SharedEventLog> log;
  // The run's shared store the private state is merged into.
  std::shared_ptr<halyn_state::StateStore> parent;

  // A context for agent `name` with a fresh store and log over `parent`.
  static AgentContext make(std::string name, std::shared_ptr<halyn_state::StateStore> parent);

  // Writes every key of the private store into the parent, in the store's
  // order, with the agent's name as action id; the last agent merged wins a
  // key several wrote. A refused write is skipped and the merge goes on. The
  // private store is left as it was.
  void merge_to_parent() const;
};

// The context of the agent whose task is running; set only by TaskScope.
inline constexpr halyn_core::TaskLocal<AgentContext> kAgentContext;

struct TaskScope {
  // Runs `op` with `context` in kAgentContext and answers its result. The
  // context is taken over; a caller that needs it afterwards keeps a copy,
  // which shares the same stores.
  template <class R>
  static boost::asio::awaitable<R> run(AgentContext context, boost::asio::awaitable<R> op) {
    return kAgentContext.scoped(std::move(context), std::move(op));
  }
};

}  // namespace halyn_multi
