#include "halyn/inference/tool_service/tool_service.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <openssl/rand.h>

#include "halyn/core/clock.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/core/text.hpp"
#include "halyn/inference/backend/local_gguf/gguf_backends.hpp"
#include "halyn/inference/gguf_models/model_registry.hpp"
#include "halyn/inference/remote/errors.hpp"
#include "halyn/inference/registry/materialise.hpp"
#include "halyn/inference/small_task_router/model_router.hpp"
#include "halyn/inference/tasks/embed.hpp"
#include "halyn/inference/tasks/synthesize.hpp"
#include "halyn/inference/tasks/transcribe.hpp"
#include "halyn/inference/engine/remote_backend.hpp"

namespace halyn_inference {

halyn_engine::executor::InferenceError wrap_error(std::type_identity<halyn_engine::executor::InferenceErrc>,
                                                  const InferenceError& error) {
  return halyn_core::make_error(halyn_engine::executor::InferenceErrc::failed, error.display());
}

}  // namespace halyn_inference

namespace halyn_inference::tool_service {

namespace json = halyn_core::json;
using tasks::classify::ClassifyRequest;
using tasks::classify::ClassifyResult;

namespace {

// The texts of this module's own failures (each inside "inference failed: ").
constexpr std::string_view kBadParams = "bad params: {}";
constexpr std::string_view kNoRandomKey = "classify: the random number generator failed";
constexpr std::string_view kUnknownTool = "unknown inference tool `{}`";
constexpr std::string_view kNoSpeechToText = "transcribe: no speech-to-text backend is available on this platform";
constexpr std::string_view kNoTextToSpeech = "synthesize: no text-to-speech backend is available on this platform";
constexpr std::string_view kClassifyRoutingReason = "classify";
// The reply of a classification names one label: a few tokens are enough.
constexpr std::uint64_t kClassifyMaxTokens = 16;

template <class Request>
halyn_core::Result<Request, InferenceError> read_request(const json::Json& parameters) {
  auto read = json::read_value<Request>(parameters);
  if (!read) return std::unexpected(InferenceError::inference_failed(fmt::format(kBadParams, read.error().display())));
  return std::move(*read);
}

// The engine's legacy local model list, as the small-task router reads it.
class RegistryModelList final : public small_task_router::LocalModelList {
 public:
  explicit RegistryModelList(const registry::UnifiedRegistry& registry) {
    std::vector<schema::ModelSchema> rows;
    rows.reserve(registry.schemas.size());
    for (const auto& [id, row] : registry.schemas) rows.push_back(row);
    gguf_models::ModelRegistry legacy(registry.models_dir, gguf_models::legacy_gguf_specs(rows));
    for (const auto& info : legacy.list_models())
      entries_.push_back(small_task_router::LocalModelEntry{info.name, info.downloaded, info.memory_mb});
  }
  std::vector<small_task_router::LocalModelEntry> list_models() const override { return entries_; }

 private:
  std::vector<small_task_router::LocalModelEntry> entries_;
};

// The model a classification runs on: the request's, else the classify lane
// default that resolves, else the small-task router's choice.
halyn_core::Result<schema::ModelSchema, InferenceError> classify_model(const InferenceEngine& engine,
                                                                       const ClassifyRequest& request) {
  if (request.model) {
    if (auto row = engine.resolve_schema(*request.model)) return std::move(*row);
    return std::unexpected(InferenceError::model_not_found(*request.model));
  }
  if (auto pinned = engine.lane_default(std::nullopt, InferenceLane::classify)) {
    if (auto row = engine.resolve_schema(*pinned)) return std::move(*row);
  }
  const auto registry = engine.unified_registry();
  const auto chosen = engine.model_router().route_small(RegistryModelList(*registry));
  if (auto row = engine.resolve_schema(chosen)) return std::move(*row);
  return std::unexpected(InferenceError::model_not_found(chosen));
}

std::string classify_prompt(std::string_view text, const std::vector<std::string>& labels) {
  std::string prompt = "Classify the text below as exactly one of these labels:\n";
  for (std::size_t i = 0; i < labels.size(); ++i) prompt += fmt::format("{}. {}\n", i + 1, labels[i]);
  prompt += "Answer with the label or its number only, nothing else.\n\nText:\n";
  prompt += text;
  return prompt;
}

bool is_decision_model(const schema::ModelSchema& row) {
  const auto* proprietary = std::get_if<schema::ModelSource::Proprietary>(&row.source);
  return proprietary != nullptr && proprietary->protocol.wire == schema::ProprietaryWire::tarvic;
}

// Asks the chat model; a success is recorded as complete on `trace` with the
// generation's latency and token counts.
boost::asio::awaitable<halyn_core::Result<std::vector<ClassifyResult>, InferenceError>> classify_by_chat(
    InferenceEngine& engine, const schema::ModelSchema& row, const ClassifyRequest& request, std::string_view trace) {
  tasks::generate::GenerateRequest generate;
  generate.prompt = classify_prompt(request.text, request.labels);
  generate.model = row.id;
  generate.params.temperature = 0.0;
  generate.params.thinking = tasks::generate::ThinkingMode::off;
  generate.params.strict_model = true;
  generate.params.max_tokens = kClassifyMaxTokens;
  const remote::RetryObserver no_observer;
  auto reply = co_await engine.generate_tracked_with_retry_observer(std::move(generate), no_observer);
  if (!reply) co_return std::unexpected(std::move(reply).error());
  auto scored = tasks::classify::score_reply(reply->text, request.labels);
  if (!scored) co_return scored;
  const auto usage = reply->usage.value_or(protocol::ApiUsage{});
  auto tracker = co_await engine.outcomes()->write();
  tracker->record_complete(trace, reply->latency_ms, usage.input_tokens, usage.output_tokens);
  co_return scored;
}

// A fresh random 128-bit number as 32 lowercase hexadecimal digits.
halyn_core::Result<std::string, InferenceError> fresh_idempotency_key() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    return std::unexpected(InferenceError::inference_failed(std::string(kNoRandomKey)));
  return halyn_core::hex_text(bytes);
}

// Asks the maker's decision service; a rejected credential is renewed once
// and the same body is sent again under the same key, so the service can
// tell the repeat from a second question. A success is recorded as complete
// on `trace` with the exchange's latency.
boost::asio::awaitable<halyn_core::Result<std::vector<ClassifyResult>, InferenceError>> classify_by_decision_model(
    InferenceEngine& engine, const schema::ModelSchema& row, const ClassifyRequest& request, std::string_view trace) {
  const auto started = halyn_core::steady_clock_source().now();
  auto body = tasks::classify::tarvic_request_body(row.name, request.text, request.labels);
  if (!body) co_return std::unexpected(std::move(body).error());
  const std::shared_ptr<remote::RemoteBackend> backend = detail::remote_backend_of(engine);
  auto authority = co_await backend->resolve_request_authority(row);
  if (!authority) co_return std::unexpected(std::move(authority).error());
  auto key = fresh_idempotency_key();
  if (!key) co_return std::unexpected(std::move(key).error());
  auto answer = co_await backend->tarvic_request(authority->endpoint, authority->api_key, *body, *key, row);
  if (!answer && remote::is_auth_rejection(answer.error())) {
    auto refresh = co_await backend->refresh_bound_credentials(authority->api_key);
    auto renewed = backend->refreshed_bound_authority(std::move(refresh), row.name, answer.error());
    if (!renewed) co_return std::unexpected(std::move(renewed).error());
    answer = co_await backend->tarvic_request(std::move(renewed->first), std::move(renewed->second), *body, *key, row);
  }
  if (!answer) co_return std::unexpected(std::move(answer).error());
  auto results = tasks::classify::tarvic_results(*answer, request.labels);
  if (!results) co_return results;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(halyn_core::steady_clock_source().now() - started);
  auto tracker = co_await engine.outcomes()->write();
  tracker->record_complete(trace, static_cast<std::uint64_t>(elapsed.count()), 0, 0);
  co_return results;
}

boost::asio::awaitable<ToolOutcome> run_infer(InferenceEngine& engine, const json::Json& parameters) {
  auto request = read_request<tasks::generate::GenerateRequest>(parameters);
  if (!request) co_return std::unexpected(std::move(request).error());
  const remote::RetryObserver no_observer;
  auto result = co_await engine.generate_tracked_with_retry_observer(std::move(*request), no_observer);
  if (!result) co_return std::unexpected(std::move(result).error());
  co_return infer_answer(*result);
}

// Fills the slot when empty; the caller holds its write lock.
boost::asio::awaitable<halyn_core::Result<void, InferenceError>> load_embedding_model(
    InferenceEngine& engine, const EmbeddingSlot& embedding, std::shared_ptr<backend::EmbeddingBackend>& slot) {
  if (slot) co_return halyn_core::Result<void, InferenceError>{};
  const auto registry = engine.unified_registry();
  const registry::LocalStoreOptions options;
  auto directory = co_await registry::ensure_local(*registry, embedding.model, options);
  if (!directory) co_return std::unexpected(std::move(directory).error());
  if (embedding.load) {
    auto load = [path = *directory, &opener = embedding.load] { return opener(path); };
    auto loaded = co_await halyn_core::run_blocking(std::move(load));
    if (!loaded) co_return std::unexpected(std::move(loaded).error());
    slot = std::move(*loaded);
    co_return halyn_core::Result<void, InferenceError>{};
  }
  const auto& [first, second] = engine.config().device;
  const backend::local_gguf::DevicePreference device{{first, second}};
  auto load = [path = *directory, device] { return backend::local_gguf::GgufEmbeddingBackend::load(path, device); };
  auto loaded = co_await halyn_core::run_blocking(std::move(load));
  if (!loaded) co_return std::unexpected(std::move(loaded).error());
  slot = std::move(*loaded);
  co_return halyn_core::Result<void, InferenceError>{};
}

boost::asio::awaitable<ToolOutcome> run_embed(InferenceEngine& engine, EmbeddingSlot& embedding,
                                              const json::Json& parameters) {
  auto request = read_request<tasks::embed::EmbedRequest>(parameters);
  if (!request) co_return std::unexpected(std::move(request).error());
  json::Json vectors = json::Json::array();
  if (!request->texts.empty()) {
    auto slot = co_await embedding.backend.write();
    auto loaded = co_await load_embedding_model(engine, embedding, *slot);
    if (!loaded) co_return std::unexpected(std::move(loaded).error());
    auto* model = slot->get();
    auto embed = [&request, model] { return tasks::embed::embed(*request, *model); };
    auto embedded = co_await halyn_core::run_blocking(std::move(embed));
    if (!embedded) co_return std::unexpected(std::move(embedded).error());
    for (const auto& vector : *embedded) vectors.push_back(json::to_value(vector));
  }
  json::Json answer = json::Json::object();
  answer["embeddings"] = std::move(vectors);
  co_return answer;
}

boost::asio::awaitable<ToolOutcome> run_classify(InferenceEngine& engine, const json::Json& parameters) {
  auto request = read_request<ClassifyRequest>(parameters);
  if (!request) co_return std::unexpected(std::move(request).error());
  auto results = co_await classify(engine, std::move(*request));
  if (!results) co_return std::unexpected(std::move(results).error());
  json::Json answer = json::Json::object();
  answer["classifications"] = json::to_value(*results);
  co_return answer;
}

}  // namespace

json::Json infer_answer(const InferenceResult& result) {
  const auto usage = result.usage.value_or(protocol::ApiUsage{});
  json::Json usage_json = json::Json::object();
  usage_json["completion_tokens"] = usage.output_tokens;
  usage_json["prompt_tokens"] = usage.input_tokens;
  json::Json answer = json::Json::object();
  answer["latency_ms"] = result.latency_ms;
  answer["model_used"] = result.model_used;
  answer["text"] = result.text;
  answer["tool_calls"] = json::to_value(result.tool_calls);
  answer["usage"] = std::move(usage_json);
  return answer;
}

boost::asio::awaitable<halyn_core::Result<std::vector<ClassifyResult>, InferenceError>> classify(
    InferenceEngine& engine, ClassifyRequest request) {
  if (auto valid = tasks::classify::validate_labels(request.labels); !valid)
    co_return std::unexpected(std::move(valid).error());
  auto row = classify_model(engine, request);
  if (!row) co_return std::unexpected(std::move(row).error());
  std::string trace;
  {
    auto tracker = co_await engine.outcomes()->write();
    trace = tracker->record_start(row->id, outcome::InferenceTask::classify, kClassifyRoutingReason);
  }
  halyn_core::Result<std::vector<ClassifyResult>, InferenceError> results;
  if (is_decision_model(*row))
    results = co_await classify_by_decision_model(engine, *row, request, trace);
  else
    results = co_await classify_by_chat(engine, *row, request, trace);
  if (!results) {
    auto tracker = co_await engine.outcomes()->write();
    tracker->record_failure(trace, results.error().display());
  }
  co_return results;
}

boost::asio::awaitable<ToolOutcome> execute_tool(std::shared_ptr<InferenceEngine> engine, EmbeddingSlot& embedding,
                                                 std::string name, json::Json parameters) {
  if (name == "infer") co_return co_await run_infer(*engine, parameters);
  if (name == "embed") co_return co_await run_embed(*engine, embedding, parameters);
  if (name == "classify") co_return co_await run_classify(*engine, parameters);
  if (name == "transcribe") {
    auto request = read_request<tasks::transcribe::TranscribeRequest>(parameters);
    if (!request) co_return std::unexpected(std::move(request).error());
    co_return std::unexpected(InferenceError::inference_failed(std::string(kNoSpeechToText)));
  }
  if (name == "synthesize") {
    auto request = read_request<tasks::synthesize::SynthesizeRequest>(parameters);
    if (!request) co_return std::unexpected(std::move(request).error());
    co_return std::unexpected(InferenceError::inference_failed(std::string(kNoTextToSpeech)));
  }
  co_return std::unexpected(InferenceError::inference_failed(fmt::format(kUnknownTool, name)));
}

InferenceToolService::InferenceToolService(std::shared_ptr<InferenceEngine> engine,
                                           std::optional<std::string> embedding_model)
    : engine_(std::move(engine)), embedding_(std::make_shared<EmbeddingSlot>()) {
  if (embedding_model) embedding_->model = std::move(*embedding_model);
}

InferenceToolService::InferenceToolService(std::shared_ptr<InferenceEngine> engine,
                                           std::shared_ptr<EmbeddingSlot> embedding)
    : engine_(std::move(engine)), embedding_(std::move(embedding)) {}

boost::asio::awaitable<halyn_core::Result<json::Json, halyn_engine::executor::InferenceError>>
InferenceToolService::execute_tool(std::string name, json::Json parameters) {
  auto answer = co_await tool_service::execute_tool(engine_, *embedding_, std::move(name), std::move(parameters));
  if (!answer) co_return std::unexpected(wrap_error(std::type_identity<halyn_engine::executor::InferenceErrc>{}, answer.error()));
  co_return std::move(*answer);
}

}  // namespace halyn_inference::tool_service
