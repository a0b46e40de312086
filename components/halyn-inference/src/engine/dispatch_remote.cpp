#include "engine/dispatch_remote.hpp"

#include <utility>

#include "halyn/core/log.hpp"
#include "halyn/inference/engine/dispatch_services.hpp"
#include "halyn/inference/remote/request_preparation.hpp"
#include "halyn/inference/engine/remote_backend.hpp"
#include "engine/engine_services.hpp"

namespace halyn_inference::dispatch {

namespace {

constexpr std::string_view kRemoteTarget = "halyn_inference::remote";
constexpr std::string_view kNothingCached =
    "prompt caching requested but nothing was cached (read=0, write=0) — prompt likely below the model's minimum "
    "cacheable length, or the cached prefix changed between requests";

// A "result" this long or longer is the model's own summary and is kept.
constexpr std::size_t kShortResultBytes = 49;

}  // namespace

void repair_done_results(std::vector<halyn_inference_types::ToolCall>& calls, const std::string& text) {
  for (auto& call : calls) {
    if (call.name != "done") continue;
    const auto result = call.arguments.find("result");
    const std::size_t length =
        result != call.arguments.end() && result->second.is_string()
            ? result->second.get_ref<const std::string&>().size()
            : 0;
    if (length <= kShortResultBytes && length < text.size()) call.arguments["result"] = halyn_core::json::Json(text);
  }
}

boost::asio::awaitable<halyn_core::Result<CandidateOutput, InferenceError>> dispatch_remote(
    InferenceEngine& engine, const CandidateAttempt& attempt, const schema::ModelSchema& row) {
  const std::shared_ptr<remote::RemoteBackend> backend = detail::remote_backend_of(engine);
  const EngineServices& services = engine.services();
  halyn_core::FileSystem& fs = services.fs ? *services.fs : halyn_core::default_file_system();
  auto prepared = remote::prepare_request(*backend, row, attempt.request, fs);
  if (!prepared) co_return std::unexpected(std::move(prepared).error());
  const bool caching = prepared->request.prompt_caching;
  const std::string model_name = prepared->request.model;
  const std::shared_ptr<RemoteExecutor> executor =
      services.remote_executor ? services.remote_executor : remote_client_executor();
  auto reply = co_await executor->execute(std::move(*prepared), row, attempt.retry_observer);
  if (!reply) co_return std::unexpected(std::move(reply).error());
  if (caching && reply->usage && reply->usage->cache_read_tokens == 0 && reply->usage->cache_write_tokens == 0) {
    halyn_core::log::debug(kRemoteTarget, kNothingCached,
                           {{"model", model_name}, {"prompt_tokens", reply->usage->input_tokens}});
  }
  repair_done_results(reply->tool_calls, reply->text);
  CandidateOutput output;
  output.text = std::move(reply->text);
  output.tool_calls = std::move(reply->tool_calls);
  output.usage = reply->usage;
  output.stop_reason = std::move(reply->stop_reason);
  output.thinking = std::move(reply->thinking);
  output.provider_output_items = std::move(reply->provider_output_items);
  co_return output;
}

}  // namespace halyn_inference::dispatch
