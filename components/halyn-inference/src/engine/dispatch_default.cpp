// The candidate dispatch the builder installs by default: each source to
// its backend.
#include <utility>

#include <fmt/format.h>

#include "halyn/inference/engine/inference_engine.hpp"
#include "engine/dispatch_codex.hpp"
#include "engine/dispatch_local.hpp"
#include "engine/engine_services.hpp"
#include "engine/dispatch_remote.hpp"

namespace halyn_inference {

namespace {

constexpr std::string_view kNoDispatch = "model {} has a source that nothing on this system dispatches";

class SourceDispatch final : public CandidateDispatch {
 public:
  boost::asio::awaitable<halyn_core::Result<std::shared_ptr<admission::LocalLoadReservation>, InferenceError>>
  reserve_local(InferenceEngine& engine, const schema::ModelSchema& row, std::uint64_t needed_tokens) override {
    co_return co_await dispatch::reserve_local_request_with_worker_retry(engine, row, needed_tokens);
  }

  boost::asio::awaitable<halyn_core::Result<DispatchRow, InferenceError>> dispatch_row(
      InferenceEngine& engine, const schema::ModelSchema& row, std::uint64_t needed_tokens) override {
    auto live = co_await dispatch::vllm_live_schema(engine, row, nullptr, needed_tokens);
    if (!live) co_return std::unexpected(std::move(live).error());
    DispatchRow ready{std::move(live->row), std::move(live->reservation)};
    co_return ready;
  }

  boost::asio::awaitable<halyn_core::Result<CandidateOutput, InferenceError>> dispatch(
      InferenceEngine& engine, const CandidateAttempt& attempt) override {
    using Source = schema::ModelSource;
    const Source& source = attempt.row.source;
    if (std::holds_alternative<Source::CodexCli>(source)) co_return co_await dispatch_codex(engine, attempt);
    if (std::holds_alternative<Source::Local>(source) || std::holds_alternative<Source::Mlx>(source)) {
      co_return co_await dispatch::dispatch_local(engine, attempt);
    }
    if (std::holds_alternative<Source::ManagedVllmMlx>(source)) {
      // A walk that did not ask for the dispatch row first.
      auto live = co_await dispatch_row(engine, attempt.row, attempt.needed_tokens);
      if (!live) co_return std::unexpected(std::move(live).error());
      co_return co_await dispatch::dispatch_remote(engine, attempt, live->row);
    }
    if (std::holds_alternative<Source::RemoteApi>(source) || std::holds_alternative<Source::Proprietary>(source) ||
        std::holds_alternative<Source::VllmMlx>(source)) {
      co_return co_await dispatch::dispatch_remote(engine, attempt, attempt.row);
    }
    co_return std::unexpected(InferenceError::inference_failed(fmt::format(fmt::runtime(kNoDispatch), attempt.row.id)));
  }

 private:
  static boost::asio::awaitable<halyn_core::Result<CandidateOutput, InferenceError>> dispatch_codex(
      InferenceEngine& engine, const CandidateAttempt& attempt) {
    dispatch::CodexRunOptions options;
    options.time_limit = engine.services().codex_time_limit;
    auto ran = co_await dispatch::dispatch_codex(attempt.row, attempt.request, attempt.request.context, options);
    if (!ran) co_return std::unexpected(std::move(ran).error());
    CandidateOutput output;
    output.text = std::move(ran->text);
    output.tool_calls = std::move(ran->tool_calls);
    output.usage = ran->usage;
    co_return output;
  }
};

}  // namespace

boost::asio::awaitable<halyn_core::Result<CandidateDispatch::DispatchRow, InferenceError>>
CandidateDispatch::dispatch_row(InferenceEngine&, const schema::ModelSchema& row, std::uint64_t) {
  DispatchRow unchanged{row, nullptr};
  co_return unchanged;
}

std::shared_ptr<CandidateDispatch> default_candidate_dispatch() { return std::make_shared<SourceDispatch>(); }

}  // namespace halyn_inference
