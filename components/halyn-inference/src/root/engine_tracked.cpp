#include "halyn/inference/engine/inference_engine.hpp"

namespace halyn_inference {

boost::asio::awaitable<GenerateOutcome> InferenceEngine::generate_tracked(tasks::generate::GenerateRequest request) {
  co_return co_await generate_tracked_with_retry_observer(std::move(request), [](const remote::InferenceRetryProgress&) {});
}

boost::asio::awaitable<GenerateOutcome> InferenceEngine::generate_tracked_with_retry_observer(
    tasks::generate::GenerateRequest request, const remote::RetryObserver& retry_observer) {
  co_return co_await generate_tracked_with_observers(std::move(request), retry_observer,
                                                     [](adaptive_router::RouterExclusion) {});
}

boost::asio::awaitable<GenerateOutcome> InferenceEngine::generate_tracked_with_observers(
    tasks::generate::GenerateRequest request, const remote::RetryObserver& retry_observer,
    const adaptive_router::ExclusionObserver& exclusion_observer) {
  co_return co_await with_pinned_registry(
      generate_tracked_with_observers_unpinned(std::move(request), retry_observer, exclusion_observer));
}

boost::asio::awaitable<GenerateOutcome> InferenceEngine::generate_tracked_with_observers_unpinned(
    tasks::generate::GenerateRequest, const remote::RetryObserver&, const adaptive_router::ExclusionObserver&) {
  co_return std::unexpected(InferenceError::inference_failed("tracked generation is not built yet"));
}

}  // namespace halyn_inference
