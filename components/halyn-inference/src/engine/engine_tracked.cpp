// The tracked generation: one pinned registry and one catalog snapshot per
// call, the pipeline run once, and one more pass with thinking off when a
// thinking model spent its whole budget and returned nothing.
#include "halyn/core/text.hpp"
#include "halyn/inference/engine/inference_engine.hpp"
#include "halyn/inference/offload/controlled_termination.hpp"
#include "engine/engine_services.hpp"

namespace halyn_inference {

namespace {

constexpr std::string_view kLocalDecodeTimeoutStop = "local_decode_timeout";
constexpr std::string_view kDecodeCeilingFormat =
    "local generation hit its {}s wall-clock ceiling before producing any output. The `local prefill starting` / "
    "`local decode in progress` log lines show where the time went — a large prompt can spend most of it on "
    "prefill. Try a smaller model, shorten the prompt, check for another process contending for the GPU, or raise "
    "the ceiling with HALYN_LOCAL_DECODE_TIMEOUT_SECS (0 disables it).";

bool has_output(const InferenceResult& result) {
  return !result.tool_calls.empty() || !halyn_core::trim_whitespace(result.text).empty();
}

}  // namespace

EmptyPass classify_empty_pass(const InferenceResult& result, bool retry_allowed) {
  if (has_output(result)) return EmptyPass::not_empty;
  if (result.stop_reason == kLocalDecodeTimeoutStop) return EmptyPass::decode_timeout;
  return retry_allowed ? EmptyPass::retry : EmptyPass::not_empty;
}

InferenceError local_decode_ceiling_error(std::uint64_t ceiling_secs) {
  return InferenceError::inference_failed(fmt::format(fmt::runtime(kDecodeCeilingFormat), ceiling_secs));
}

namespace {

// The tracked generation inside a pin of `engine`.
boost::asio::awaitable<GenerateOutcome> generate_tracked_pinned(
    InferenceEngine& engine, tasks::generate::GenerateRequest request, const remote::RetryObserver& retry_observer,
    const adaptive_router::ExclusionObserver& exclusion_observer) {
  if (auto live = offload::ensure_not_controlled_terminated(); !live) co_return std::unexpected(live.error());
  auto snapshot = engine.catalog_snapshot();
  if (!snapshot) co_return std::unexpected(InferenceError::inference_failed(snapshot.error().message));

  const bool retry_allowed = request.params.thinking == tasks::generate::ThinkingMode::automatic;
  const GenerateInner& inner = engine.services().generate_inner;
  auto pass = [&](tasks::generate::GenerateRequest attempt) -> boost::asio::awaitable<GenerateOutcome> {
    if (inner) co_return co_await inner(engine, std::move(attempt), *snapshot, exclusion_observer, retry_observer);
    co_return co_await detail::generate_pass(engine, std::move(attempt), *snapshot, exclusion_observer,
                                             retry_observer);
  };

  GenerateOutcome first = co_await pass(request);
  if (!first) co_return first;
  switch (classify_empty_pass(*first, retry_allowed)) {
    case EmptyPass::not_empty: co_return first;
    case EmptyPass::decode_timeout: {
      const auto ceiling = local_decode_timeout();
      co_return std::unexpected(local_decode_ceiling_error(ceiling ? static_cast<std::uint64_t>(ceiling->count()) : 0));
    }
    case EmptyPass::retry: break;
  }

  // The thinking retry, at most once per call.
  first->stop_reason = std::string(kThinkingTruncated);
  request.params.thinking = tasks::generate::ThinkingMode::off;
  if (auto live = offload::ensure_not_controlled_terminated(); !live) co_return std::unexpected(live.error());
  GenerateOutcome second = co_await pass(std::move(request));
  if (!second) {
    if (second.error().kind == InferenceErrc::controlled_termination) co_return second;
    co_return first;
  }
  if (!has_output(*second)) co_return first;
  second->stop_reason = std::string(kThinkingRecovered);
  co_return second;
}

}  // namespace

boost::asio::awaitable<GenerateOutcome> InferenceEngine::generate_tracked(tasks::generate::GenerateRequest request) {
  const remote::RetryObserver ignore_retries = [](const remote::InferenceRetryProgress&) {};
  co_return co_await generate_tracked_with_retry_observer(std::move(request), ignore_retries);
}

boost::asio::awaitable<GenerateOutcome> InferenceEngine::generate_tracked_with_retry_observer(
    tasks::generate::GenerateRequest request, const remote::RetryObserver& retry_observer) {
  const adaptive_router::ExclusionObserver ignore_exclusions = [](adaptive_router::RouterExclusion) {};
  co_return co_await generate_tracked_with_observers(std::move(request), retry_observer, ignore_exclusions);
}

boost::asio::awaitable<GenerateOutcome> InferenceEngine::generate_tracked_with_observers(
    tasks::generate::GenerateRequest request, const remote::RetryObserver& retry_observer,
    const adaptive_router::ExclusionObserver& exclusion_observer) {
  co_return co_await with_pinned_registry(
      generate_tracked_pinned(*this, std::move(request), retry_observer, exclusion_observer));
}

}  // namespace halyn_inference
