// The generate pipeline's entry until model choice, chain and walk are
// built: every pass fails plainly as an inference failure.
#include "halyn/inference/engine/inference_engine.hpp"

namespace halyn_inference {

boost::asio::awaitable<GenerateOutcome> InferenceEngine::generate_tracked_inner(
    tasks::generate::GenerateRequest, const catalog_identity::CatalogSnapshot&,
    const adaptive_router::ExclusionObserver&, const remote::RetryObserver&) {
  co_return std::unexpected(InferenceError::inference_failed("the generate pipeline is not built yet"));
}

}  // namespace halyn_inference
