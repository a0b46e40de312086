#include <array>
#include <utility>

#include "attempt.hpp"
#include "halyn/ir/precondition.hpp"
#include "halyn/state/scoped_state_view.hpp"
#include "halyn/validator/validate_action.hpp"

namespace halyn_engine::executor::detail {
namespace {

using halyn_ir::ActionType;

constexpr std::array<std::string_view, 6> kInferenceTools = {"infer",      "infer.grounded", "embed",
                                                             "classify",   "transcribe",     "synthesize"};
constexpr std::string_view kConsolidate = "memory.consolidate";
constexpr std::string_view kMessagingSend = "messaging.send";

bool is_inference_tool(std::string_view tool) {
  return std::ranges::find(kInferenceTools, tool) != kInferenceTools.end();
}

std::string_view type_name(ActionType type) {
  switch (type) {
    case ActionType::tool_call: return "tool_call";
    case ActionType::state_write: return "state_write";
    case ActionType::state_read: return "state_read";
    case ActionType::assertion: return "assertion";
  }
  return "";
}

const std::string* string_parameter(const halyn_ir::Action& action, std::string_view name) {
  auto it = action.parameters.find(std::string(name));
  if (it == action.parameters.end() || !it->second.is_string()) return nullptr;
  return &it->second.get_ref<const std::string&>();
}

Json parameter_or_null(const halyn_ir::Action& action, std::string_view name) {
  auto it = action.parameters.find(std::string(name));
  return it == action.parameters.end() ? Json() : it->second;
}

Answer state_operation(Attempt& attempt) {
  const auto& action = *attempt.action;
  const std::string* key = string_parameter(action, "key");
  if (!key) return std::unexpected(action_failure(ActionErrc::missing_key, type_name(action.type)));
  halyn_state::ScopedStateView view(*attempt.services->state, attempt.tenant);
  switch (action.type) {
    case ActionType::state_write: {
      halyn_core::Result<halyn_state::StateTransition, halyn_state::StateError> written;
      bool ran = attempt.gate.run([&] { written = view.set(*key, parameter_or_null(action, "value"), action.id); });
      if (!ran) return std::unexpected(abandoned_failure(attempt));
      if (!written) return std::unexpected(ToolFailure(std::move(written.error().message)));
      return Json("written: " + *key);
    }
    case ActionType::state_read: return view.get(*key).value_or(Json());
    default: {
      Json expected = parameter_or_null(action, "expected");
      Json actual = view.get(*key).value_or(Json());
      if (!halyn_core::json::exactly_equal(actual, expected)) {
        return std::unexpected(action_failure(ActionErrc::assertion_failed, *key, halyn_ir::debug_notation(actual),
                                              halyn_ir::debug_notation(expected)));
      }
      Json output = Json::object();
      output["asserted"] = *key;
      output["value"] = std::move(actual);
      return output;
    }
  }
}

boost::asio::awaitable<Answer> inference_route(std::shared_ptr<Attempt> attempt) {
  const std::string& tool = *attempt->action->tool;
  Json parameters = halyn_validator::parameters_to_value(attempt->action->parameters);
  bool infer = tool == "infer" || tool == "infer.grounded";
  if (const std::string* prompt = string_parameter(*attempt->action, "prompt");
      infer && prompt && attempt->services->memgine) {
    std::string context;
    if (auto engine = co_await attached_memgine(*attempt->services)) context = co_await engine->build_context(*prompt);
    if (!context.empty()) parameters["context"] = std::move(context);
  }
  std::string engine_tool = infer ? std::string("infer") : tool;
  auto result = co_await attempt->services->inference->execute_tool(std::move(engine_tool), parameters);
  if (!result) co_return std::unexpected(ToolFailure(std::move(result.error().message)));
  if (attempt->gate.abandoned()) co_return std::unexpected(abandoned_failure(*attempt));
  co_await attempt->services->result_cache->put(tool, parameters, *result);
  co_return std::move(*result);
}

boost::asio::awaitable<Answer> consolidate(std::shared_ptr<Attempt> attempt) {
  using halyn_eventlog::EventKind;
  const std::shared_ptr<MemgineEngine> engine = co_await attached_memgine(*attempt->services);
  if (attempt->gate.abandoned()) co_return std::unexpected(abandoned_failure(*attempt));
  if (!engine) co_return std::unexpected(action_failure(ActionErrc::memgine_missing));
  const ConsolidationReport report = co_await engine->consolidate();
  {
    auto log = co_await attempt->services->event_log->lock();
    log->append(EventKind::consolidated, {},
                {{"expired_pruned", report.expired_pruned},
                 {"superseded_gc", report.superseded_gc},
                 {"stale_embeddings_removed", report.stale_embeddings_removed},
                 {"nodes_embedded", report.nodes_embedded},
                 {"total_nodes", report.total_nodes},
                 {"total_edges", report.total_edges},
                 {"domains_evolved", report.domains_evolved}});
    for (const auto& name : report.candidates_promoted) log->append(EventKind::candidate_promoted, {}, {{"candidate", name}});
    for (const auto& name : report.candidates_rejected) log->append(EventKind::candidate_rejected, {}, {{"candidate", name}});
  }
  co_return halyn_core::json::to_value(report);
}

boost::asio::awaitable<Answer> send_message(std::shared_ptr<Attempt> attempt) {
  auto receipt = co_await messaging::send_message(attempt->services->message_sink,
                                                  halyn_validator::parameters_to_value(attempt->action->parameters));
  if (!receipt) co_return std::unexpected(ToolFailure(std::move(receipt.error().message)));
  co_return std::move(*receipt);
}

boost::asio::awaitable<Answer> answered(Answer answer) { co_return answer; }

// The route of a one-shot call whose cache lookup and token are behind it.
// Not a coroutine (see the run path's idioms). Each route makes the value of
// the parameters it needs; the host route's runner may take them as text.
boost::asio::awaitable<Answer> one_shot_route(std::shared_ptr<Attempt> attempt) {
  if (attempt->gate.abandoned()) return answered(std::unexpected(abandoned_failure(*attempt)));
  const std::string& tool = *attempt->action->tool;
  if (is_inference_tool(tool) && attempt->services->inference) return inference_route(std::move(attempt));
  if (tool == kConsolidate) return consolidate(std::move(attempt));
  if (tool == kMessagingSend) return send_message(std::move(attempt));
  return host_route(std::move(attempt));
}

// A one-shot call of a tool that may have a cached answer or a rate limit.
boost::asio::awaitable<Answer> waits_then_route(std::shared_ptr<Attempt> attempt, bool cached, bool limited) {
  const std::string& tool = *attempt->action->tool;
  if (cached) {
    const Json parameters = halyn_validator::parameters_to_value(attempt->action->parameters);
    if (auto hit = co_await attempt->services->result_cache->get(tool, parameters)) co_return std::move(*hit);
  }
  if (limited) {
    if (auto token = co_await attempt->services->rate_limiter->acquire(tool); !token) {
      co_return std::unexpected(ToolFailure(std::move(token.error().message)));
    }
  }
  co_return co_await one_shot_route(std::move(attempt));
}

boost::asio::awaitable<Answer> detached_route(std::shared_ptr<Attempt> attempt) {
  if (auto token = co_await attempt->services->rate_limiter->acquire(*attempt->action->tool); !token) {
    co_return std::unexpected(ToolFailure(std::move(token.error().message)));
  }
  if (attempt->gate.abandoned()) co_return std::unexpected(abandoned_failure(*attempt));
  co_return co_await detached_start(std::move(attempt));
}

}  // namespace

ToolFailure abandoned_failure(const Attempt& attempt) {
  return action_failure(ActionErrc::timed_out, attempt.action->timeout_ms.value_or(0));
}

std::shared_ptr<Attempt> make_attempt(const Runtime& runtime, std::shared_ptr<const halyn_ir::Action> action,
                                      std::optional<std::string> session_id, const std::optional<CallerContext>& caller,
                                      std::uint32_t number) {
  auto attempt = std::make_shared<Attempt>();
  attempt->services = runtime.services();
  attempt->action = std::move(action);
  attempt->session_id = std::move(session_id);
  if (caller) attempt->tenant = caller->tenant_id;
  attempt->number = number;
  return attempt;
}

boost::asio::awaitable<Answer> run_dispatch(std::shared_ptr<Attempt> attempt) {
  // Not a coroutine: the route it picks is the only frame a call holds while
  // its tool runs (see the run path's idioms).
  const auto& action = *attempt->action;
  if (action.type != ActionType::tool_call) return answered(state_operation(*attempt));
  if (!action.tool) return answered(std::unexpected(action_failure(ActionErrc::no_tool)));
  const std::string& tool = *action.tool;
  if (action.invocation_mode != halyn_ir::ToolInvocationMode::one_shot) return detached_route(std::move(attempt));
  const bool cached = attempt->services->result_cache->may_cache(tool);
  const bool limited = attempt->services->rate_limiter->may_limit(tool);
  if (cached || limited) return waits_then_route(std::move(attempt), cached, limited);
  return one_shot_route(std::move(attempt));
}

}  // namespace halyn_engine::executor::detail

namespace halyn_engine::executor {

boost::asio::awaitable<halyn_core::Result<halyn_core::json::Json, ToolFailure>> dispatch(
    Runtime& runtime, halyn_ir::Action action, std::optional<std::string> session_id,
    std::optional<CallerContext> caller, std::uint32_t attempt) {
  HALYN_CO_ASSIGN_OR_RETURN(
      auto output, co_await detail::run_dispatch(detail::make_attempt(
                       runtime, std::make_shared<const halyn_ir::Action>(std::move(action)), std::move(session_id),
                       caller, attempt)));
  co_return std::move(output).read();
}

}  // namespace halyn_engine::executor
