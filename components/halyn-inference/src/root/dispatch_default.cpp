// The candidate dispatch the builder installs by default. Until the source
// backends are wired in, every dispatch fails plainly as an inference
// failure, which the walk records and passes over.
#include "halyn/inference/engine/inference_engine.hpp"

namespace halyn_inference {

namespace {

constexpr std::string_view kNotBuilt = "candidate dispatch is not built yet";

class UnbuiltCandidateDispatch final : public CandidateDispatch {
 public:
  boost::asio::awaitable<halyn_core::Result<std::shared_ptr<admission::LocalLoadReservation>, InferenceError>>
  reserve_local(InferenceEngine&, const schema::ModelSchema&, std::uint64_t) override {
    co_return std::unexpected(InferenceError::inference_failed(std::string(kNotBuilt)));
  }
  boost::asio::awaitable<halyn_core::Result<CandidateOutput, InferenceError>> dispatch(
      InferenceEngine&, const CandidateAttempt&) override {
    co_return std::unexpected(InferenceError::inference_failed(std::string(kNotBuilt)));
  }
};

}  // namespace

std::shared_ptr<CandidateDispatch> default_candidate_dispatch() { return std::make_shared<UnbuiltCandidateDispatch>(); }

}  // namespace halyn_inference
