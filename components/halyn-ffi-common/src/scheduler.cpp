#include "halyn/ffi_common/scheduler.hpp"

#include <utility>

#include "halyn/core/latest_value.hpp"
#include "halyn/ffi_common/json_io.hpp"
#include "halyn/scheduler/executor.hpp"

namespace halyn_ffi_common {

BridgeError wrap_error(std::type_identity<BridgeErrc>, const halyn_scheduler::SchedulerError& e) {
  return BridgeError(BridgeErrc::runtime_error, e.message);
}

}  // namespace halyn_ffi_common

namespace halyn_ffi_common::scheduler {

using halyn_scheduler::Executor;
using halyn_scheduler::Task;

BridgeResult<Task> read_task(std::string_view task_json) {
  HALYN_ASSIGN_OR_RETURN(Task task, from_json<Task>("task", task_json));
  return task;
}

BridgeOutcome<std::string> run_task(Task task, std::shared_ptr<halyn_multi::AgentRunner> runner) {
  Executor executor(std::move(runner));
  const halyn_scheduler::TaskExecution execution = co_await executor.run_occurrence(task, std::nullopt);
  co_return halyn_core::json::write(execution);
}

BridgeOutcome<std::string> run_task_loop(Task task, std::shared_ptr<halyn_multi::AgentRunner> runner,
                                         std::optional<std::uint32_t> max_iterations) {
  Executor executor(std::move(runner));
  // Nothing sets it: the writer is kept for the whole loop, since a writer
  // gone would end the loop.
  auto [never_set, shutdown] = halyn_core::make_latest_value(false);
  auto executions = co_await executor.run_loop(task, max_iterations, std::move(shutdown));
  if (!executions) co_return std::unexpected(BridgeError(executions.error()));
  co_return halyn_core::json::write(*executions);
}

}  // namespace halyn_ffi_common::scheduler
