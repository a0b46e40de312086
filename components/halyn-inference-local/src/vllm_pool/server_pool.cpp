#include "halyn/inference/vllm_pool/server_pool.hpp"

#include <fmt/format.h>

namespace halyn_inference::vllm_pool {

std::string vllm_process_allocation_id(std::string_view model_id) { return fmt::format("vllm-mlx:{}", model_id); }

boost::asio::awaitable<ModelDispatchLock> ModelDispatchLocks::lock(std::string model_id) {
  std::shared_ptr<halyn_core::AsyncMutex> mutex;
  {
    std::lock_guard guard(mutex_);
    std::erase_if(entries_, [](const auto& entry) { return entry.second.expired(); });
    if (auto found = entries_.find(model_id); found != entries_.end()) mutex = found->second.lock();
    if (!mutex) {
      mutex = std::make_shared<halyn_core::AsyncMutex>();
      entries_.insert_or_assign(std::move(model_id), mutex);
    }
  }
  auto guard = co_await mutex->lock();
  co_return ModelDispatchLock(std::move(mutex), std::move(guard));
}

boost::asio::awaitable<halyn_core::Result<void, InferenceError>> wait_for_teardown_of(
    const admission::LocalAdmission& admission, halyn_core::MonotonicClock& clock, std::string model_id) {
  const auto started = clock.now();
  while (admission.teardown_pending(model_id)) {
    if (clock.now() - started >= kTeardownWaitLimit) {
      co_return std::unexpected(
          InferenceError::inference_failed(fmt::format(fmt::runtime(kTeardownWaitTimedOut), model_id)));
    }
    co_await clock.sleep_for(kTeardownPollInterval);
  }
  co_return halyn_core::Result<void, InferenceError>{};
}

}  // namespace halyn_inference::vllm_pool
