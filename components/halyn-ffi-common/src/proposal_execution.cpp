#include "halyn/ffi_common/proposal_execution.hpp"

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

#include "halyn/core/runtime.hpp"
#include "halyn/engine/runtime.hpp"

namespace halyn_ffi_common {
namespace proposal_execution {

// Runtimes of answered runs still being freed on the blocking pool.
struct PendingTeardowns {
  std::mutex mutex;
  std::condition_variable done;
  std::size_t count = 0;
};

PendingTeardowns& pending_teardowns() {
  // Never destroyed: a teardown may end while the process's exit handlers run.
  static auto* pending = new PendingTeardowns;
  return *pending;
}

// Frees `runtime` (its event log, state store, caches) on the blocking pool,
// so that the caller who waited for the result does not also wait for that.
void free_after_answer(halyn_engine::executor::Runtime runtime) {
  auto& pending = pending_teardowns();
  {
    std::lock_guard lock(pending.mutex);
    ++pending.count;
  }
  auto owned = std::make_unique<halyn_engine::executor::Runtime>(std::move(runtime));
  halyn_core::detail::post_blocking([owned = std::move(owned), &pending]() mutable {
    owned.reset();
    std::lock_guard lock(pending.mutex);
    --pending.count;
    pending.done.notify_all();
  });
}

}  // namespace proposal_execution

boost::asio::awaitable<halyn_ir::ProposalResult> execute_proposal(halyn_ir::ActionProposal proposal,
                                                                  std::vector<std::string> tool_names,
                                                                  std::shared_ptr<halyn_engine::ToolExecutor> tools) {
  auto runtime = halyn_engine::executor::Runtime().with_executor(std::move(tools));
  co_await runtime.register_tools(std::move(tool_names));
  auto result = co_await runtime.execute(std::move(proposal));
  // The host's tools are released before the answer, as the host expects of
  // a finished run; only the run's own records are freed after it.
  co_await runtime.set_executor(nullptr);
  proposal_execution::free_after_answer(std::move(runtime));
  co_return result;
}

bool wait_for_run_teardowns(std::chrono::milliseconds limit) {
  auto& pending = proposal_execution::pending_teardowns();
  std::unique_lock lock(pending.mutex);
  return pending.done.wait_for(lock, limit, [&pending] { return pending.count == 0; });
}

}  // namespace halyn_ffi_common
