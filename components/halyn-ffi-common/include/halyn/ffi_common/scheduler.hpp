// The bridges of the task scheduler (halyn/scheduler/): a task given as JSON
// runs once or in its loop through an agent runner, in this process.
//
// A run never reads or writes the task store: the task is a private copy
// for the call, and what the runs change in it is dropped at the end. Each
// call builds its own executor (its own multi-agent services), so nothing is
// shared between calls but the runner. The executions come back as compact
// JSON, one object or a list without repeated ids.
//
// `read_task` is separate so that a binding reports a malformed task
// ("invalid task JSON: {}", a ValueError) before it picks a runner.
//
// Thread-safety: any number of runs at once on the runtime.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "halyn/ffi_common/bridge_error.hpp"
#include "halyn/multi/agent_runner.hpp"
#include "halyn/scheduler/scheduler_error.hpp"
#include "halyn/scheduler/task.hpp"

namespace halyn_ffi_common {

// A scheduler failure is a RuntimeError with its display text.
BridgeError wrap_error(std::type_identity<BridgeErrc>, const halyn_scheduler::SchedulerError& e);

}  // namespace halyn_ffi_common

namespace halyn_ffi_common::scheduler {

// The task of `task_json`, or the ValueError "invalid task JSON: {}".
BridgeResult<halyn_scheduler::Task> read_task(std::string_view task_json);

// One occurrence, whatever `enabled` says: the TaskExecution.
BridgeOutcome<std::string> run_task(halyn_scheduler::Task task, std::shared_ptr<halyn_multi::AgentRunner> runner);

// The task's loop (halyn_scheduler::Executor::run_loop) with no shutdown:
// without a limit an interval or file-watch loop ends only with the process.
// A RuntimeError for an interval schedule the loop cannot wait.
BridgeOutcome<std::string> run_task_loop(halyn_scheduler::Task task, std::shared_ptr<halyn_multi::AgentRunner> runner,
                                         std::optional<std::uint32_t> max_iterations);

}  // namespace halyn_ffi_common::scheduler
