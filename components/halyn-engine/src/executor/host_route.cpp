#include <algorithm>
#include <utility>
#include <vector>

#include "attempt.hpp"
#include "halyn/engine/agent_basics.hpp"
#include "halyn/ir/precondition.hpp"
#include "halyn/proto/canonical.hpp"
#include "halyn/state/scoped_state_view.hpp"

namespace halyn_engine::executor::detail {
namespace {

// {"a", "b"}: keys in byte order, quoted as debug notation quotes; {} for
// none.
std::string key_set_text(const std::vector<std::string_view>& sorted_keys) {
  std::string text = "{";
  for (std::size_t i = 0; i < sorted_keys.size(); ++i) {
    if (i) text += ", ";
    text += halyn_ir::debug_quoted(sorted_keys[i]);
  }
  return text + "}";
}

// Views of the map's own keys: valid while the map is.
std::vector<std::string_view> keys_of(const halyn_core::json::JsonMap& map) {
  std::vector<std::string_view> keys;
  keys.reserve(map.size());
  for (const auto& [key, value] : map) keys.push_back(key);
  std::ranges::sort(keys);
  return keys;
}

// Whether both maps have the same keys: keys are unique, so equal counts and
// every key of one found in the other. Asked of every call that changes
// state, it builds no key lists; those are for the failure's text.
bool same_keys(const halyn_core::json::JsonMap& a, const halyn_core::json::JsonMap& b) {
  return a.size() == b.size() && std::ranges::all_of(a, [&](const auto& member) { return b.contains(member.first); });
}

// Checks a host tool's state changes against the action and writes them in
// one key-sorted batch. The tool has already acted, so every failure here is
// a contract violation.
halyn_core::Result<void, ToolFailure> apply_state_changes(Attempt& attempt, const Json& output,
                                                          halyn_core::json::JsonMap changes) {
  const auto& action = *attempt.action;
  const std::string& tool = *action.tool;
  auto contract = [](halyn_ir::ToolFailure failure) {
    failure.kind = halyn_ir::ToolFailureKind::contract_violation;
    return std::unexpected(std::move(failure));
  };
  if (!same_keys(action.expected_effects, changes)) {
    return contract(action_failure(ActionErrc::state_change_keys, tool, action.id,
                                   key_set_text(keys_of(action.expected_effects)), key_set_text(keys_of(changes))));
  }
  if (auto checked = halyn_proto::canonical::check(output); !checked) {
    attempt.output_not_canonical = true;
    return contract(action_failure(ActionErrc::output_not_canonical, checked.error().message));
  }
  if (auto checked = halyn_proto::canonical::check(changes); !checked) {
    return contract(action_failure(ActionErrc::state_changes_not_canonical, tool, checked.error().message));
  }
  std::vector<halyn_state::KeyValue> pairs(std::make_move_iterator(changes.begin()),
                                           std::make_move_iterator(changes.end()));
  std::ranges::sort(pairs, {}, &halyn_state::KeyValue::first);
  // The records of the write are read back from the store after the
  // attempt, with any other write it made.
  halyn_core::Result<void, halyn_state::StateError> written;
  bool ran = attempt.gate.run([&] {
    halyn_state::ScopedStateView view(*attempt.services->state, attempt.tenant);
    written = view.write_batch(std::move(pairs), action.id);
  });
  if (!ran) return std::unexpected(abandoned_failure(attempt));
  if (!written) return std::unexpected(ToolFailure(written.error().message));
  return {};
}

boost::asio::awaitable<std::shared_ptr<ToolExecutor>> installed_executor(Attempt& attempt) {
  auto slot = co_await attempt.services->executor->lock();
  co_return *slot;
}

boost::asio::awaitable<Answer> file_tools(std::shared_ptr<Attempt> attempt) {
  const std::string& tool = *attempt->action->tool;
  const Json parameters = halyn_core::json::to_value(attempt->action->parameters);
  std::shared_ptr<substrate::Substrate> substrate;
  {
    auto slot = co_await attempt->services->substrate->read();
    substrate = *slot;
  }
  auto ledger = attempt->services->read_ledgers->ledger_for(attempt->session_id);
  auto result = co_await agent_basics::execute_inner(std::move(substrate), tool, parameters, std::move(ledger));
  if (!result) {
    if (result.error().kind == agent_basics::ToolErrc::not_builtin) co_return std::unexpected(action_failure(ActionErrc::no_handler, tool));
    co_return std::unexpected(ToolFailure(std::move(result.error().message)));
  }
  co_await attempt->services->result_cache->put(tool, parameters, *result);
  co_return std::move(*result);
}

}  // namespace

boost::asio::awaitable<Answer> host_route(std::shared_ptr<Attempt> attempt) {
  const auto& action = *attempt->action;
  const std::string& tool = *action.tool;
  // Try-lock, then await (see the run path's idioms).
  std::shared_ptr<ToolExecutor> executor;
  {
    auto slot = attempt->services->executor->try_lock();
    if (!slot) slot.emplace(co_await attempt->services->executor->lock());
    executor = **slot;
  }
  if (!executor) co_return co_await file_tools(std::move(attempt));

  std::optional<Json> returns_schema;
  {
    auto schemas = attempt->services->tool_schemas->try_read();
    if (!schemas) schemas.emplace(co_await attempt->services->tool_schemas->read());
    if (auto it = (*schemas)->find(tool); it != (*schemas)->end()) returns_schema = it->second.returns;
  }
  if (attempt->gate.abandoned()) co_return std::unexpected(abandoned_failure(*attempt));
  // The call is made in a statement of its own, so that it is gone from this
  // frame before the tool runs. It shares the action's parameters, which the
  // runner writes as text or makes a value of; the paths below that need
  // them again make them again from the action.
  auto answer = executor->execute_as_text(ToolTextCall{
      ToolInvocation{action.id, tool, Json(), action.timeout_ms, attempt->session_id, attempt->number,
                     action.expected_effects, std::move(returns_schema)},
      std::shared_ptr<const halyn_core::json::JsonMap>(attempt->action, &action.parameters)});
  auto execution = co_await std::move(answer);
  if (!execution) {
    ToolFailure failure = recognise_unknown_tool(std::move(execution.error()));
    if (failure.kind == halyn_ir::ToolFailureKind::unknown_tool) co_return co_await file_tools(std::move(attempt));
    co_return std::unexpected(std::move(failure));
  }
  const bool cached = attempt->services->result_cache->may_cache(tool);
  if (execution->state_changes.empty() && !cached) {
    if (attempt->gate.abandoned()) co_return std::unexpected(abandoned_failure(*attempt));
    // A text output stays text: the retry loop reads it for the result.
    co_return std::move(execution->output);
  }
  HALYN_CO_ASSIGN_OR_RETURN(Json output, std::move(execution->output).read());
  if (!execution->state_changes.empty()) {
    HALYN_CO_TRY(apply_state_changes(*attempt, output, std::move(execution->state_changes)));
  }
  if (attempt->gate.abandoned()) co_return std::unexpected(abandoned_failure(*attempt));
  if (cached) {
    co_await attempt->services->result_cache->put(tool, halyn_core::json::to_value(action.parameters), output);
  }
  co_return std::move(output);
}

boost::asio::awaitable<Answer> detached_start(std::shared_ptr<Attempt> attempt) {
  const auto& action = *attempt->action;
  const std::string& tool = *action.tool;
  auto executor = co_await installed_executor(*attempt);
  if (!executor) co_return std::unexpected(action_failure(ActionErrc::detached_needs_executor, tool));
  if (attempt->gate.abandoned()) co_return std::unexpected(abandoned_failure(*attempt));
  ToolInvocation call{action.id, tool, halyn_core::json::to_value(action.parameters)};
  auto stream = co_await executor->execute_stream(std::move(call));
  if (!stream) co_return std::unexpected(ToolFailure(std::move(stream.error().message)));
  co_return co_await tool_handles::start_handle(attempt->services->tool_handles, tool, action.id, std::move(*stream));
}

}  // namespace halyn_engine::executor::detail
