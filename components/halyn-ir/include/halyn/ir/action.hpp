// One step of an action proposal.
//
// An `Action` calls a tool, writes or reads one state key, or asserts the value
// of one state key, and carries what the checks and the executor need to
// order, guard, repeat, bound in time and undo it. Planners, agents and Python
// callers exchange actions as JSON (json::read<Action>, json::write); the
// dependency graph, the proposal checks, the safety analyses and the executor
// read them. An action is a plain value that owns all of its fields; copying
// it copies them deeply, and any number of threads may read one at once.
//
// Reading and writing back normalises an action: defaults appear as keys, a
// fresh id is given when none was, unknown keys and a null tool, compensation
// or timeout_ms disappear.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "halyn/core/ids.hpp"
#include "halyn/core/record.hpp"
#include "halyn/ir/precondition.hpp"
#include "halyn/ir/reversibility.hpp"
#include "halyn/ir/tool_schema.hpp"

namespace halyn_ir {

// "tool_call", "state_write", "state_read", "assertion". The state kinds take
// their key from the string parameter "key"; a write sets it to the parameter
// "value", an assertion compares it with the parameter "expected".
enum class ActionType { tool_call, state_write, state_read, assertion };

inline const auto& json_enum(std::type_identity<ActionType>) {
  static const halyn_core::json::Enumeration<ActionType> e({{ActionType::tool_call, "tool_call"},
                                                             {ActionType::state_write, "state_write"},
                                                             {ActionType::state_read, "state_read"},
                                                             {ActionType::assertion, "assertion"}});
  return e;
}

// What an action assumed about a state key when it was planned; the
// transaction check compares it with the current state.
struct StateAssumption {
  std::string key;
  // JSON null reads as none: a null expected value cannot be expressed.
  std::optional<halyn_core::json::Json> expected_value;
  std::optional<std::uint64_t> read_version;
};

inline const auto& json_record(std::type_identity<StateAssumption>) {
  using namespace halyn_core::json;
  static const Record<StateAssumption> r("StateAssumption", {
      field("key", &StateAssumption::key),
      field("expected_value", &StateAssumption::expected_value),
      field("read_version", &StateAssumption::read_version),
  });
  return r;
}

struct Action {
  // Any string, the empty one included; results and action_ref compensations
  // refer to it. A fresh short_id() when the JSON gives none.
  std::string id;
  ActionType type = ActionType::tool_call;
  // The tool a tool_call runs; the executor fails a tool_call without one.
  std::optional<std::string> tool;
  halyn_core::json::JsonMap parameters;
  std::vector<Precondition> preconditions;
  // The state the action declares it produces; its keys count as written keys.
  halyn_core::json::JsonMap expected_effects;
  // Keys whose writers must run first; they count as read keys too.
  halyn_core::json::StringList state_dependencies;
  halyn_core::json::StringList read_set;
  halyn_core::json::StringList write_set;
  std::vector<StateAssumption> assumptions;
  ToolInvocationMode invocation_mode = ToolInvocationMode::one_shot;
  Reversibility reversibility = Reversibility::irreversible;
  std::optional<Compensation> compensation;
  // Same type, tool and parameters again has the effect of running once.
  bool idempotent = false;
  // Further attempts after a failed first one; counts only for Retry.
  std::uint32_t max_retries = 3;
  FailureBehavior failure_behavior = FailureBehavior::abort;
  // Limit of each attempt; without it an attempt has no limit of its own.
  std::optional<std::uint64_t> timeout_ms;
  // Free-form annotations; nothing here reads them.
  halyn_core::json::JsonMap metadata;
};

inline const auto& json_record(std::type_identity<Action>) {
  using namespace halyn_core::json;
  static const Record<Action> r("Action", {
      field("id", &Action::id).or_else(halyn_core::short_id),
      field("type", &Action::type),
      field("tool", &Action::tool),
      field("parameters", &Action::parameters).or_default(),
      field("preconditions", &Action::preconditions).or_default(),
      field("expected_effects", &Action::expected_effects).or_default(),
      field("state_dependencies", &Action::state_dependencies).or_default(),
      field("read_set", &Action::read_set).or_default(),
      field("write_set", &Action::write_set).or_default(),
      field("assumptions", &Action::assumptions).or_default(),
      field("invocation_mode", &Action::invocation_mode).or_default(),
      field("reversibility", &Action::reversibility).or_default(),
      field("compensation", &Action::compensation),
      field("idempotent", &Action::idempotent).or_default(),
      field("max_retries", &Action::max_retries).or_default(),
      field("failure_behavior", &Action::failure_behavior).or_default(),
      field("timeout_ms", &Action::timeout_ms),
      field("metadata", &Action::metadata).or_default(),
  });
  return r;
}

// The state keys the action reads: `read_set` as given (repeats kept), then
// each new key of `state_dependencies`, of `assumptions` and, for a
// state_read, its string "key" parameter. Keys compare byte for byte.
std::vector<std::string> effective_read_set(const Action& action);

// The state keys the action writes: `write_set` as given (repeats kept), then
// each new key of `expected_effects` (in the map's iteration order) and, for a
// state_write, its string "key" parameter.
std::vector<std::string> effective_write_set(const Action& action);

}  // namespace halyn_ir
