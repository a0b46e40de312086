// The executor's built-in inference tools over an `InferenceEngine`.
//
// `execute_tool` runs one tool by name on its JSON parameters: "infer",
// "embed", "classify", "transcribe" and "synthesize". The parameters are read
// as the tool's request record first; a record that does not read is the
// plain inference failure "inference failed: bad params: {reader message}".
// This platform has no in-process speech engine, so "transcribe" and
// "synthesize" read their request and then fail plainly.
//
// `InferenceToolService` is what a `Runtime` is given (`set_inference`): it
// holds the shared engine and the embedding slot, keeps nothing per run and
// serves the actions of several runs at once.
//
// The embedding slot is filled once, under its write lock, from the
// configured embedding model row (made present with `ensure_local`, then
// loaded); embeddings also run under that lock, since one embedding model
// is never used by two passes at once.
//
// Thread-safety: every function may run on many tasks at once.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/async_rw_lock.hpp"
#include "halyn/core/error.hpp"
#include "halyn/core/json.hpp"
#include "halyn/engine/inference.hpp"
#include "halyn/inference/backend/embedding_backend.hpp"
#include "halyn/inference/engine/inference_engine.hpp"
#include "halyn/inference/error.hpp"
#include "halyn/inference/tasks/classify.hpp"

namespace halyn_inference {

// The seam's `failed`, with the display text unchanged.
halyn_engine::executor::InferenceError wrap_error(std::type_identity<halyn_engine::executor::InferenceErrc>,
                                                  const InferenceError& error);

}  // namespace halyn_inference

namespace halyn_inference::tool_service {

// The embedding model used when the service is given none.
inline constexpr std::string_view kDefaultEmbeddingModel = "qwen/qwen3-embedding-0.6b:q8_0";

// The loaded embedding model of one service, or none yet.
struct EmbeddingSlot {
  // The row id (or name) of the model to load.
  std::string model = std::string(kDefaultEmbeddingModel);
  halyn_core::AsyncRwLocked<std::shared_ptr<backend::EmbeddingBackend>> backend;
  // Opens the model in a present directory, on the blocking pool; none is
  // the GGUF embedding backend on the engine's device.
  std::function<halyn_core::Result<std::shared_ptr<backend::EmbeddingBackend>, InferenceError>(
      const std::filesystem::path&)>
      load;
};

using ToolOutcome = halyn_core::Result<halyn_core::json::Json, InferenceError>;

// One tool call; `embedding` is the slot "embed" uses.
boost::asio::awaitable<ToolOutcome> execute_tool(std::shared_ptr<InferenceEngine> engine, EmbeddingSlot& embedding,
                                                 std::string name, halyn_core::json::Json parameters);

// The answer of "infer" for a generation result.
halyn_core::json::Json infer_answer(const InferenceResult& result);

// Which label `request.text` is. The labels are checked before any model is
// chosen; the model is the request's, else the classify lane default that
// resolves in the registry, else the small-task router's choice among the
// local models. A decision-model row asks the maker's decision service
// (one renewal of a rejected credential, repeated under the same
// idempotency key); any other row is asked for the label by one generation.
// The call is tracked as a classify outcome.
boost::asio::awaitable<halyn_core::Result<std::vector<tasks::classify::ClassifyResult>, InferenceError>> classify(
    InferenceEngine& engine, tasks::classify::ClassifyRequest request);

class InferenceToolService final : public halyn_engine::executor::InferenceTools {
 public:
  // `embedding_model`: the row id of the embedding model; none is the
  // built-in default.
  explicit InferenceToolService(std::shared_ptr<InferenceEngine> engine,
                                std::optional<std::string> embedding_model = std::nullopt);
  // Shares `embedding` (with whatever model it already holds) with other
  // services over the same engine.
  InferenceToolService(std::shared_ptr<InferenceEngine> engine, std::shared_ptr<EmbeddingSlot> embedding);

  boost::asio::awaitable<halyn_core::Result<halyn_core::json::Json, halyn_engine::executor::InferenceError>>
  execute_tool(std::string name, halyn_core::json::Json parameters) override;

 private:
  std::shared_ptr<InferenceEngine> engine_;
  std::shared_ptr<EmbeddingSlot> embedding_;
};

}  // namespace halyn_inference::tool_service
