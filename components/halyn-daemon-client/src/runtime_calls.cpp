#include "halyn/daemon_client/runtime_calls.hpp"

#include "halyn/core/json_codec.hpp"
#include "halyn/core/text.hpp"
#include "halyn/daemon_client/host_management.hpp"

namespace halyn_daemon_client {
namespace {

using halyn_core::fail;

// The daemon's own default when a caller gives no generation budget.
constexpr std::uint64_t DEFAULT_MAX_TOKENS = 4096;

// Runs one daemon request on the process-wide runtime and waits for it.
CallResult<Json> block_on_call(Awaitable<halyn_core::Result<Json, DaemonCallError>> call) {
  HALYN_ASSIGN_OR_RETURN(auto outcome, halyn_core::try_block_on(std::move(call)));
  HALYN_ASSIGN_OR_RETURN(Json result, std::move(outcome));
  return result;
}

// An inference call reports the daemon's answer as a failed call, by its text.
CallResult<Json> send(const std::shared_ptr<DaemonClient>& client, std::string method, Json params) {
  auto result = block_on_call(client->call(std::move(method), std::move(params)));
  if (!result && result.error().kind == CallErrc::daemon) {
    return std::unexpected(
        CallError(halyn_core::make_error(CallErrc::call_failed, result.error().call->display()), result.error().call));
  }
  return result;
}

CallResult<std::string> send_for_text(const std::shared_ptr<DaemonClient>& client, std::string method, Json params) {
  HALYN_ASSIGN_OR_RETURN(Json result, send(client, std::move(method), std::move(params)));
  return halyn_core::json::write(result);
}

// `text` as a JSON document, or `kind` with the leading `args` and the reader's message.
template <class... Args>
CallResult<Json> parse_argument(std::string_view text, CallErrc kind, const Args&... args) {
  auto parsed = halyn_core::json::parse(text);
  if (!parsed) return fail(kind, args..., parsed.error().message);
  return std::move(*parsed);
}

// Absent stays null; any given text, empty included, must be JSON.
CallResult<Json> parse_optional_argument(const std::optional<std::string>& text, CallErrc kind) {
  if (!text) return Json(nullptr);
  return parse_argument(*text, kind);
}

Json or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

CallResult<std::string> generic_call(const std::shared_ptr<DaemonClient>& client, std::string method,
                                     std::string_view params_json, std::string_view name, bool host_management) {
  HALYN_ASSIGN_OR_RETURN(Json params, parse_argument(params_json, CallErrc::invalid_params_json, name));
  auto call = host_management ? call_host_management(client, std::move(method), std::move(params))
                              : client->call(std::move(method), std::move(params));
  HALYN_ASSIGN_OR_RETURN(Json result, block_on_call(std::move(call)));
  return halyn_core::json::write(result);
}

}  // namespace

CallError wrap_error(std::type_identity<CallErrc>, const DaemonCallError& e) {
  // An answer of the daemon stays one; a failure of the link is a failed call.
  if (const auto* answer = e.rpc_error()) return CallError(halyn_core::make_error(CallErrc::daemon, answer->message), e);
  return CallError(halyn_core::make_error(CallErrc::call_failed, e.display()), e);
}

CallError wrap_error(std::type_identity<CallErrc>, const halyn_core::RuntimeError& e) {
  switch (e.kind) {
    case halyn_core::RuntimeErrc::reentry: return halyn_core::make_error(CallErrc::reentry, e.message);
    case halyn_core::RuntimeErrc::unavailable: break;
  }
  return halyn_core::make_error(CallErrc::runtime_unavailable, e.message);
}

CallError wrap_error(std::type_identity<CallErrc>, const ConsumerError& e) {
  return halyn_core::make_error(CallErrc::consumer_rejected, e.message);
}

CallResult<std::string> daemon_call(const std::shared_ptr<DaemonClient>& client, std::string method,
                                    std::string_view params_json) {
  return generic_call(client, std::move(method), params_json, "daemon_call", false);
}

CallResult<std::string> daemon_call_host_management(const std::shared_ptr<DaemonClient>& client, std::string method,
                                                    std::string_view params_json) {
  return generic_call(client, std::move(method), params_json, "daemon_call_host_management", true);
}

CallResult<std::optional<Json>> parse_intent_hint(const std::optional<std::string>& intent_json) {
  if (!intent_json || halyn_core::trim_whitespace(*intent_json).empty()) return std::optional<Json>();
  HALYN_ASSIGN_OR_RETURN(Json intent, parse_argument(*intent_json, CallErrc::invalid_intent_json));
  return std::optional<Json>(std::move(intent));
}

CallResult<std::string> infer(const std::shared_ptr<DaemonClient>& client, std::string prompt,
                              std::optional<std::string> model, std::optional<std::uint64_t> max_tokens,
                              const std::optional<std::string>& intent_json) {
  HALYN_ASSIGN_OR_RETURN(std::optional<Json> intent, parse_intent_hint(intent_json));
  Json request = {
      {"prompt", std::move(prompt)},
      {"model", or_null(model)},
      {"params", {{"max_tokens", max_tokens.value_or(DEFAULT_MAX_TOKENS)}}},
      {"intent", intent.value_or(Json(nullptr))},
  };
  HALYN_ASSIGN_OR_RETURN(Json result, send(client, "infer", std::move(request)));
  // A result without a text "text" member is not a failure.
  if (result.is_object()) {
    auto text = result.find("text");
    if (text != result.end() && text->is_string()) return text->get<std::string>();
  }
  return std::string();
}

CallResult<std::string> infer_tracked(const std::shared_ptr<DaemonClient>& client, InferTrackedArgs args) {
  HALYN_ASSIGN_OR_RETURN(Json tools, parse_optional_argument(args.tools_json, CallErrc::invalid_tools_json));
  HALYN_ASSIGN_OR_RETURN(Json messages, parse_optional_argument(args.messages_json, CallErrc::invalid_messages_json));
  HALYN_ASSIGN_OR_RETURN(Json images, parse_optional_argument(args.images_json, CallErrc::invalid_images_json));
  HALYN_ASSIGN_OR_RETURN(std::optional<Json> intent, parse_intent_hint(args.intent_json));

  Json params = {
      {"max_tokens", args.max_tokens.value_or(DEFAULT_MAX_TOKENS)},
      {"tool_choice", or_null(args.tool_choice)},
      {"parallel_tool_calls", args.parallel_tool_calls ? Json(*args.parallel_tool_calls) : Json(nullptr)},
  };
  Json request = {
      {"prompt", std::move(args.prompt)},
      {"model", or_null(args.model)},
      {"params", std::move(params)},
      {"context", or_null(args.context)},
      {"tools", std::move(tools)},
      {"messages", std::move(messages)},
      {"images", std::move(images)},
      {"intent", intent.value_or(Json(nullptr))},
  };
  return send_for_text(client, "infer", std::move(request));
}

CallResult<std::string> infer_tracked_with_request(const std::shared_ptr<DaemonClient>& client,
                                                   std::string_view request_json) {
  HALYN_ASSIGN_OR_RETURN(Json request, parse_argument(request_json, CallErrc::invalid_request_json));
  return send_for_text(client, "infer", std::move(request));
}

CallResult<std::string> classify(const std::shared_ptr<DaemonClient>& client, std::string text,
                                 std::vector<std::string> labels, std::optional<std::string> model) {
  Json request = {{"text", std::move(text)}, {"labels", std::move(labels)}};
  if (model) request["model"] = std::move(*model);
  return send_for_text(client, "classify", std::move(request));
}

CallResult<std::string> route_model(const std::shared_ptr<DaemonClient>& client, std::string prompt,
                                    const std::optional<std::string>& intent_json) {
  HALYN_ASSIGN_OR_RETURN(std::optional<Json> intent, parse_intent_hint(intent_json));
  Json request = {{"prompt", std::move(prompt)}};
  if (intent) request["intent"] = std::move(*intent);
  return send_for_text(client, "models.route", std::move(request));
}

}  // namespace halyn_daemon_client
