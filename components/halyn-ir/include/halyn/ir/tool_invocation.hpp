// One call of a host tool: what a tool runner needs to run one attempt of a
// tool_call action.
//
// A tool_call action's attempt becomes one `ToolInvocation` for the host tool
// runner; the daemon client reads one from each `tools.execute` callback.
// A call is a plain value that owns all of its fields; any number of threads
// may read one at once.
//
// JSON: json::read<ToolInvocation>, json::write. "action_id" and "tool" are
// required; the rest take their defaults when absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "halyn/core/record.hpp"

namespace halyn_ir {

struct ToolInvocation {
  // The id of the action the call runs for.
  std::string action_id;
  std::string tool;
  // The action's parameters, handed to the tool as they are.
  halyn_core::json::Json parameters;
  // Limit of this attempt; without it the attempt has no limit of its own.
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::string> session_id;
  // Counts from 1; a retry of the same action has the next number.
  std::uint64_t attempt = 1;
  // The state the action declares it produces.
  halyn_core::json::JsonMap expected_effects;
  // The `returns` of the tool's registered schema.
  std::optional<halyn_core::json::Json> returns_schema;

  friend bool operator==(const ToolInvocation&, const ToolInvocation&) = default;
};

inline const auto& json_record(std::type_identity<ToolInvocation>) {
  using namespace halyn_core::json;
  static const Record<ToolInvocation> r("ToolInvocation", {
      field("action_id", &ToolInvocation::action_id),
      field("tool", &ToolInvocation::tool),
      field("parameters", &ToolInvocation::parameters).or_default(),
      field("timeout_ms", &ToolInvocation::timeout_ms),
      field("session_id", &ToolInvocation::session_id),
      field("attempt", &ToolInvocation::attempt).or_default(),
      field("expected_effects", &ToolInvocation::expected_effects).or_default(),
      field("returns_schema", &ToolInvocation::returns_schema),
  });
  return r;
}

}  // namespace halyn_ir
