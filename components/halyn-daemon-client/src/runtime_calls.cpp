#include "halyn/daemon_client/runtime_calls.hpp"

#include <exception>
#include <stdexcept>

#include <fmt/format.h>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/core/text.hpp"
#include "halyn/daemon_client/host_management.hpp"

namespace halyn_daemon_client {
namespace {

using halyn_proto::DaemonCallError;

// The daemon's own default when a caller gives no generation budget.
constexpr std::uint64_t DEFAULT_MAX_TOKENS = 4096;

// Runs one daemon request on the process-wide runtime and waits for it. A
// runtime that cannot be built fails the call; the refusal to block from a
// thread that already drives the runtime is a caller bug and propagates.
CallResult<Json> block_on_call(Awaitable<std::expected<Json, DaemonCallError>> call, bool keep_daemon_errors) {
  try {
    auto outcome = halyn_core::block_on(std::move(call));
    if (outcome) return std::move(*outcome);
    if (keep_daemon_errors) return std::unexpected(CallFailure::from_call(outcome.error()));
    return std::unexpected(CallFailure::failed(outcome.error().display()));
  } catch (const std::logic_error&) {
    throw;
  } catch (const std::exception& e) {
    return std::unexpected(CallFailure::failed(e.what()));
  }
}

CallResult<Json> send(const std::shared_ptr<DaemonClient>& client, std::string method, Json params) {
  return block_on_call(client->call_structured(std::move(method), std::move(params)), false);
}

CallResult<std::string> send_for_text(const std::shared_ptr<DaemonClient>& client, std::string method, Json params) {
  auto result = send(client, std::move(method), std::move(params));
  if (!result) return std::unexpected(std::move(result.error()));
  return halyn_core::json::write(*result);
}

// `text` as a JSON document; a failure reads "{what}: {reader's message}".
template <class Failure>
CallResult<Json> parse_argument(std::string_view text, std::string_view what, Failure make_failure) {
  auto parsed = halyn_core::json::parse(text);
  if (!parsed) return std::unexpected(make_failure(fmt::format("{}: {}", what, parsed.error().message)));
  return std::move(*parsed);
}

CallResult<Json> parse_value_argument(std::string_view text, std::string_view what) {
  return parse_argument(text, what, CallFailure::invalid_argument);
}

// Absent stays null; any given text, empty included, must be JSON.
CallResult<Json> parse_optional_argument(const std::optional<std::string>& text, std::string_view what) {
  if (!text) return Json(nullptr);
  return parse_value_argument(*text, what);
}

Json or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

CallResult<std::string> generic_call(const std::shared_ptr<DaemonClient>& client, std::string method,
                                     std::string_view params_json, std::string_view name, bool host_management) {
  auto params = parse_value_argument(params_json, fmt::format("invalid params JSON for {}", name));
  if (!params) return std::unexpected(std::move(params.error()));
  auto call = host_management ? call_host_management_structured(client, std::move(method), std::move(*params))
                              : client->call_structured(std::move(method), std::move(*params));
  auto result = block_on_call(std::move(call), true);
  if (!result) return std::unexpected(std::move(result.error()));
  return halyn_core::json::write(*result);
}

}  // namespace

CallFailure CallFailure::from_call(const DaemonCallError& error) {
  if (const auto* answer = error.rpc_error()) return {Kind::daemon, answer->message, *answer};
  return failed(error.display());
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
  auto intent = parse_value_argument(*intent_json, "invalid IntentHint JSON");
  if (!intent) return std::unexpected(std::move(intent.error()));
  return std::optional<Json>(std::move(*intent));
}

CallResult<std::string> infer(const std::shared_ptr<DaemonClient>& client, std::string prompt,
                              std::optional<std::string> model, std::optional<std::uint64_t> max_tokens,
                              const std::optional<std::string>& intent_json) {
  auto intent = parse_intent_hint(intent_json);
  if (!intent) return std::unexpected(std::move(intent.error()));
  Json request = {
      {"prompt", std::move(prompt)},
      {"model", or_null(model)},
      {"params", {{"max_tokens", max_tokens.value_or(DEFAULT_MAX_TOKENS)}}},
      {"intent", intent->value_or(Json(nullptr))},
  };
  auto result = send(client, "infer", std::move(request));
  if (!result) return std::unexpected(std::move(result.error()));
  // A result without a text "text" member is not a failure.
  if (result->is_object()) {
    auto text = result->find("text");
    if (text != result->end() && text->is_string()) return text->get<std::string>();
  }
  return std::string();
}

CallResult<std::string> infer_tracked(const std::shared_ptr<DaemonClient>& client, InferTrackedArgs args) {
  auto tools = parse_optional_argument(args.tools_json, "invalid tools JSON");
  if (!tools) return std::unexpected(std::move(tools.error()));
  auto messages = parse_optional_argument(args.messages_json, "invalid messages JSON");
  if (!messages) return std::unexpected(std::move(messages.error()));
  auto images = parse_optional_argument(args.images_json, "invalid images JSON");
  if (!images) return std::unexpected(std::move(images.error()));
  auto intent = parse_intent_hint(args.intent_json);
  if (!intent) return std::unexpected(std::move(intent.error()));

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
      {"tools", std::move(*tools)},
      {"messages", std::move(*messages)},
      {"images", std::move(*images)},
      {"intent", intent->value_or(Json(nullptr))},
  };
  return send_for_text(client, "infer", std::move(request));
}

CallResult<std::string> infer_tracked_with_request(const std::shared_ptr<DaemonClient>& client,
                                                   std::string_view request_json) {
  auto request = parse_argument(request_json, "invalid GenerateRequest JSON", CallFailure::failed);
  if (!request) return std::unexpected(std::move(request.error()));
  return send_for_text(client, "infer", std::move(*request));
}

CallResult<std::string> classify(const std::shared_ptr<DaemonClient>& client, std::string text,
                                 std::vector<std::string> labels, std::optional<std::string> model) {
  Json request = {{"text", std::move(text)}, {"labels", std::move(labels)}};
  if (model) request["model"] = std::move(*model);
  return send_for_text(client, "classify", std::move(request));
}

CallResult<std::string> route_model(const std::shared_ptr<DaemonClient>& client, std::string prompt,
                                    const std::optional<std::string>& intent_json) {
  auto intent = parse_intent_hint(intent_json);
  if (!intent) return std::unexpected(std::move(intent.error()));
  Json request = {{"prompt", std::move(prompt)}};
  if (*intent) request["intent"] = std::move(**intent);
  return send_for_text(client, "models.route", std::move(request));
}

}  // namespace halyn_daemon_client
