#include "halyn/ffi_common/runtime_calls.hpp"

#include "halyn/daemon_client/host_management.hpp"
#include "halyn/ffi_common/method_table.hpp"

namespace halyn_ffi_common {
namespace {

// The daemon's own default when a caller gives no generation budget.
constexpr std::uint64_t kDefaultMaxTokens = 4096;

Json or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }
Json or_null(std::optional<Json> value) { return value ? std::move(*value) : Json(nullptr); }

BridgeResult<Json> infer_request(InferArgs args) {
  HALYN_ASSIGN_OR_RETURN(std::optional<Json> intent, take(std::move(args.intent)));
  return Json{
      {"prompt", std::move(args.prompt)},
      {"model", or_null(args.model)},
      {"params", {{"max_tokens", args.max_tokens.value_or(kDefaultMaxTokens)}}},
      {"intent", or_null(std::move(intent))},
  };
}

BridgeResult<Json> context_request(InferArgs args) {
  std::string query = args.prompt;
  HALYN_ASSIGN_OR_RETURN(Json request, infer_request(std::move(args)));
  request["context_query"] = std::move(query);
  return request;
}

BridgeResult<Json> tracked_request(InferTrackedArgs args) {
  HALYN_ASSIGN_OR_RETURN(std::optional<Json> tools, take(std::move(args.tools)));
  HALYN_ASSIGN_OR_RETURN(std::optional<Json> messages, take(std::move(args.messages)));
  HALYN_ASSIGN_OR_RETURN(std::optional<Json> images, take(std::move(args.images)));
  HALYN_ASSIGN_OR_RETURN(std::optional<Json> intent, take(std::move(args.intent)));
  Json params = {
      {"max_tokens", args.max_tokens.value_or(kDefaultMaxTokens)},
      {"tool_choice", or_null(args.tool_choice)},
      {"parallel_tool_calls", args.parallel_tool_calls ? Json(*args.parallel_tool_calls) : Json(nullptr)},
  };
  return Json{
      {"prompt", std::move(args.prompt)},
      {"model", or_null(args.model)},
      {"params", std::move(params)},
      {"context", or_null(args.context)},
      {"tools", or_null(std::move(tools))},
      {"messages", or_null(std::move(messages))},
      {"images", or_null(std::move(images))},
      {"intent", or_null(std::move(intent))},
  };
}

BridgeResult<Json> route_request(std::string prompt, std::optional<JsonArgument> intent) {
  HALYN_ASSIGN_OR_RETURN(std::optional<Json> hint, take(std::move(intent)));
  Json request = {{"prompt", std::move(prompt)}};
  if (hint) request["intent"] = std::move(*hint);
  return request;
}

}  // namespace

namespace {
BridgeOutcome<Json> generic_call(Client client, std::string method, JsonArgument params) {
  HALYN_CO_TRY(params);
  HALYN_CO_ASSIGN_OR_RETURN(Json result, co_await client->call(std::move(method), std::move(*params)));
  co_return result;
}
}  // namespace

halyn_core::OnCallingThread<BridgeResult<Json>> daemon_call(Client client, std::string method, JsonArgument params) {
  return halyn_core::on_calling_thread(generic_call(std::move(client), std::move(method), std::move(params)));
}

BridgeOutcome<Json> daemon_call_host_management(Client client, std::string method, JsonArgument params) {
  HALYN_CO_TRY(params);
  HALYN_CO_ASSIGN_OR_RETURN(Json result, co_await halyn_daemon_client::call_host_management(
                                             std::move(client), std::move(method), std::move(*params)));
  co_return result;
}

BridgeOutcome<std::string> daemon_call_text(Client client, std::string method, Json params) {
  auto result = co_await daemon_call(std::move(client), std::move(method), JsonArgument(std::move(params))).work;
  if (!result) {
    const BridgeError& failed = result.error();
    co_return std::unexpected(
        BridgeError(BridgeErrc::runtime_error, failed.rpc ? failed.rpc->display() : failed.message));
  }
  co_return halyn_core::json::write(*result);
}

BridgeOutcome<std::string> infer(Client client, InferArgs args) {
  return result_string_member(send(std::move(client), "infer", infer_request(std::move(args))), "text");
}

BridgeOutcome<std::string> infer_with_context(Client client, InferArgs args) {
  return result_string_member(send(std::move(client), "infer", context_request(std::move(args))), "text");
}

BridgeOutcome<Json> infer_with_context_tracked(Client client, InferArgs args) {
  return send(std::move(client), "infer", context_request(std::move(args)));
}

BridgeOutcome<Json> infer_tracked(Client client, InferTrackedArgs args) {
  return send(std::move(client), "infer", tracked_request(std::move(args)));
}

BridgeOutcome<Json> infer_tracked_with_request(Client client, JsonArgument request) {
  return send(std::move(client), "infer", std::move(request));
}

BridgeOutcome<Json> classify(Client client, std::string text, std::vector<std::string> labels,
                             std::optional<std::string> model) {
  Json request = {{"text", std::move(text)}, {"labels", std::move(labels)}};
  if (model) request["model"] = std::move(*model);
  return send(std::move(client), "classify", std::move(request));
}

BridgeOutcome<Json> route_model(Client client, std::string prompt, std::optional<JsonArgument> intent) {
  return send(std::move(client), "models.route", route_request(std::move(prompt), std::move(intent)));
}

}  // namespace halyn_ffi_common
