// The inference methods on HalynRuntime: generation and routing, embeddings,
// reranking, classification and the tokenizer; and the generation methods it
// shares with ScopedInferenceRuntime.
#include "methods_inference.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "halyn/ffi_common/inference.hpp"
#include "halyn/ffi_common/runtime_calls.hpp"
#include "machinery/docs.hpp"
#include "machinery/entry.hpp"
#include "machinery/method_table.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

namespace bridge = halyn_ffi_common;
using bridge::CallErrc;
using halyn_core::on_calling_thread;

const bridge::Client& client_of(const HalynRuntime& self) { return self.client; }
const bridge::Client& client_of(const bridge::ScopedInferenceRuntime& self) { return self.client(); }

// "HalynRuntime.infer", kept for the process: a signature holds a view of it.
std::string_view qualified(std::string_view class_name, std::string_view name) {
  return docstring(std::string(class_name) + "." + std::string(name));
}

// infer, infer_with_context and infer_with_context_tracked.
auto generation_signature(std::string_view qualified_name) {
  return method(qualified_name, arg<std::string>("prompt"), opt<std::string>("model"), opt<std::uint64_t>("max_tokens"),
                opt<std::string>("intent_json"));
}

auto tracked_signature(std::string_view qualified_name) {
  return method(qualified_name, arg<std::string>("prompt"), opt<std::string>("model"), opt<std::uint64_t>("max_tokens"),
                opt<std::string>("context"), opt<std::string>("tools_json"), opt<std::string>("messages_json"),
                opt<std::string>("tool_choice"), opt<bool>("parallel_tool_calls"), opt<std::string>("intent_json"),
                opt<std::string>("images_json"));
}

bridge::InferArgs infer_args(std::string prompt, std::optional<std::string> model,
                             std::optional<std::uint64_t> max_tokens, const std::optional<std::string>& intent_json) {
  return {.prompt = std::move(prompt),
          .model = std::move(model),
          .max_tokens = max_tokens,
          .intent = bridge::read_intent_hint(intent_json)};
}

// A JSON argument read from its own text, which ends with the reading: a
// large message history is held as text and as a value only while it is
// read, not for the whole call.
bridge::JsonArgument read_consumed(std::string text, CallErrc kind) { return bridge::read_json_argument(text, kind); }
std::optional<bridge::JsonArgument> read_consumed(std::optional<std::string> text, CallErrc kind) {
  return bridge::read_optional_json_argument(text, kind);
}

// The bindings, each for a receiver of either class. The JSON arguments are
// read here, with the interpreter lock held; the body reports a malformed one
// in its own order, before anything is sent.
constexpr auto kInfer = [](const auto& self, std::string prompt, std::optional<std::string> model,
                           std::optional<std::uint64_t> max_tokens, const std::optional<std::string>& intent_json) {
  return to_py_str(call_bridge(on_calling_thread(
      bridge::infer(client_of(self), infer_args(std::move(prompt), std::move(model), max_tokens, intent_json)))));
};

constexpr auto kInferTrackedWithRequest = [](const auto& self, std::string request_json) {
  auto request = read_consumed(std::move(request_json), CallErrc::invalid_request_json);
  return json_result(
      call_bridge(on_calling_thread(bridge::infer_tracked_with_request(client_of(self), std::move(request)))));
};

constexpr auto kInferTracked = [](const auto& self, std::string prompt, std::optional<std::string> model,
                                  std::optional<std::uint64_t> max_tokens, std::optional<std::string> context,
                                  std::optional<std::string> tools_json, std::optional<std::string> messages_json,
                                  std::optional<std::string> tool_choice, std::optional<bool> parallel_tool_calls,
                                  const std::optional<std::string>& intent_json,
                                  std::optional<std::string> images_json) {
  bridge::InferTrackedArgs args{
      .prompt = std::move(prompt),
      .model = std::move(model),
      .max_tokens = max_tokens,
      .context = std::move(context),
      .tools = read_consumed(std::move(tools_json), CallErrc::invalid_tools_json),
      .messages = read_consumed(std::move(messages_json), CallErrc::invalid_messages_json),
      .tool_choice = std::move(tool_choice),
      .parallel_tool_calls = parallel_tool_calls,
      .intent = bridge::read_intent_hint(intent_json),
      .images = read_consumed(std::move(images_json), CallErrc::invalid_images_json),
  };
  return json_result(call_bridge(on_calling_thread(bridge::infer_tracked(client_of(self), std::move(args)))));
};

constexpr auto kClassify = [](const auto& self, std::string text, std::vector<std::string> labels,
                              std::optional<std::string> model) {
  return json_result(call_bridge(
      on_calling_thread(bridge::classify(client_of(self), std::move(text), std::move(labels), std::move(model)))));
};

constexpr auto kRouteModel = [](const auto& self, std::string prompt, const std::optional<std::string>& intent_json) {
  return json_result(call_bridge(
      on_calling_thread(bridge::route_model(client_of(self), std::move(prompt), bridge::read_intent_hint(intent_json)))));
};

template <class Class>
void bind_shared(Class& cls, const SharedInferenceDocs& docs) {
  const std::string class_name = py::str(cls.attr("__name__"));
  def_method(cls, generation_signature(qualified(class_name, "infer")), docs.infer, kInfer);
  def_method(cls, method(qualified(class_name, "infer_tracked_with_request"), arg<std::string>("request_json")),
             docs.infer_tracked_with_request, kInferTrackedWithRequest);
  def_method(cls, tracked_signature(qualified(class_name, "infer_tracked")), docs.infer_tracked, kInferTracked);
  def_method(cls,
             method(qualified(class_name, "classify"), arg<std::string>("text"), arg<std::vector<std::string>>("labels"),
                    opt<std::string>("model")),
             docs.classify, kClassify);
  def_method(cls, method(qualified(class_name, "route_model"), arg<std::string>("prompt"), opt<std::string>("intent_json")),
             docs.route_model, kRouteModel);
}

// ---- HalynRuntime only.

const auto kInferWithContext = generation_signature("HalynRuntime.infer_with_context");
const auto kInferWithContextTracked = generation_signature("HalynRuntime.infer_with_context_tracked");
// The parameters are bound and converted, so a wrong type is still a
// TypeError, and then dropped.
const auto kInferStream =
    method("HalynRuntime.infer_stream", arg<std::string>("_prompt"), arg<py::object>("_on_event"),
           opt<std::string>("_model"), opt<std::uint64_t>("_max_tokens"), opt<std::string>("_context"),
           opt<std::string>("_tools_json"), opt<std::string>("_tool_choice"), opt<bool>("_parallel_tool_calls"),
           opt<std::string>("_intent_json"));
const auto kTokenize = method("HalynRuntime.tokenize", arg<std::string>("model"), arg<std::string>("text"));
const auto kDetokenize =
    method("HalynRuntime.detokenize", arg<std::string>("model"), arg<std::vector<std::uint32_t>>("tokens"));

py::str infer_with_context(HalynRuntime& self, std::string prompt, std::optional<std::string> model,
                           std::optional<std::uint64_t> max_tokens, const std::optional<std::string>& intent_json) {
  return to_py_str(call_bridge(on_calling_thread(bridge::infer_with_context(
      self.client, infer_args(std::move(prompt), std::move(model), max_tokens, intent_json)))));
}

py::str infer_with_context_tracked(HalynRuntime& self, std::string prompt, std::optional<std::string> model,
                                   std::optional<std::uint64_t> max_tokens,
                                   const std::optional<std::string>& intent_json) {
  return json_result(call_bridge(on_calling_thread(bridge::infer_with_context_tracked(
      self.client, infer_args(std::move(prompt), std::move(model), max_tokens, intent_json)))));
}

py::str tokenize(HalynRuntime& self, std::string model, std::string text) {
  return to_py_str(
      call_bridge(on_calling_thread(bridge::inference::tokenize(self.client, std::move(model), std::move(text)))));
}

py::str detokenize(HalynRuntime& self, std::string model, std::vector<std::uint32_t> tokens) {
  return to_py_str(
      call_bridge(on_calling_thread(bridge::inference::detokenize(self.client, std::move(model), std::move(tokens)))));
}

}  // namespace

void bind_shared_inference_methods(RuntimeClass& cls, const SharedInferenceDocs& docs) { bind_shared(cls, docs); }

void bind_shared_inference_methods(py::class_<bridge::ScopedInferenceRuntime>& cls, const SharedInferenceDocs& docs) {
  bind_shared(cls, docs);
}

void bind_inference_methods(RuntimeClass& cls) {
  bind_shared_inference_methods(
      cls, {.infer = "Generate text for `prompt` (daemon method infer) and return the result's text, or \"\" "
                     "when it has none. max_tokens defaults to 4096; intent_json is a routing hint (an "
                     "IntentHint object such as {\"task\": ..., \"prefer_local\": ...}), passed on unchecked. "
                     "Raises ValueError when intent_json is not JSON (nothing is sent).",
            .infer_tracked_with_request =
                "Send the given generation request unchanged (daemon method infer) and return the whole "
                "result as JSON text. Raises RuntimeError when request_json is not JSON (nothing is sent).",
            .infer_tracked =
                "Generate with a context, tools, a message history and images (daemon method infer) and "
                "return the whole result (text, tool calls, usage, metadata) as JSON text. images_json is a "
                "list of image blocks ({\"type\": \"image_base64\", \"data\", \"media_type\"} or {\"type\": "
                "\"image_url\", \"url\", \"detail\"}). Raises ValueError when tools_json, messages_json, "
                "images_json or intent_json is not JSON, reported in that order (nothing is sent).",
            .classify = "Score `text` against `labels` (daemon method classify) and return the result as JSON "
                        "text.",
            .route_model = "The model the daemon would route `prompt` to (daemon method models.route), as JSON "
                           "text; intent_json may exclude models (\"exclude_models\", \"strict_exclusions\"). "
                           "Raises ValueError when intent_json is not JSON."});
  def_method(cls, kInferWithContext,
             "infer, grounded in the memory the daemon keeps for this client's session: the request carries "
             "the prompt again as its context query. Returns the result's text, or \"\" when it has none.",
             infer_with_context);
  def_method(cls, kInferWithContextTracked,
             "infer_with_context returning the whole result (text, tool calls, usage, metadata) as JSON text.",
             infer_with_context_tracked);
  def_method(cls, kInferStream,
             "Not offered here: always raises RuntimeError. Streaming is the daemon's own infer_stream "
             "method on its WebSocket (see docs/websocket-protocol.md); `_on_event` is never called.",
             [](HalynRuntime&, const auto&...) { bridge_value(bridge::inference::infer_stream()); });
  bind_method_table(cls, bridge::inference::kMethods);
  def_method(cls, kTokenize,
             "The token ids of `text` in the tokenizer of the local model `model`, as JSON text (\"null\" when "
             "the daemon gives none). Remote models are refused by the daemon.",
             tokenize);
  def_method(cls, kDetokenize,
             "The text of `tokens` (ids from 0 to 2**32 - 1) in the tokenizer of the local model `model`, "
             "exactly as the daemon gives it; \"\" when it gives none.",
             detokenize);
}

}  // namespace halyn_ffi_python
