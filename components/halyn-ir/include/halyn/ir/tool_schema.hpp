// Declarations of the tools a proposal may call, and how a call is run.
//
// A `ToolSchema` names a tool, says where it comes from, describes its
// parameters (a JSON Schema the proposal verifier checks tool_call parameters
// against) and carries hints the executor wires up itself: idempotency, a
// result-cache lifetime and a rate limit. Declarations come from outside as
// JSON (json::read<ToolSchema>); the declaration of a tool registered by name
// alone equals the one read from {"name": ...}. `ToolInvocationMode` is
// carried by every action. All are plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "halyn/core/record.hpp"

namespace halyn_ir {

enum class ToolSourceKind { builtin, user_defined, subprocess, mcp };

inline const auto& json_enum(std::type_identity<ToolSourceKind>) {
  static const halyn_core::json::Enumeration<ToolSourceKind> e({{ToolSourceKind::builtin, "builtin"},
                                                                 {ToolSourceKind::user_defined, "user_defined"},
                                                                 {ToolSourceKind::subprocess, "subprocess"},
                                                                 {ToolSourceKind::mcp, "mcp"}});
  return e;
}

// At most `max_calls` calls per window of `interval_secs` seconds: the
// executor gives the tool a bucket of `max_calls` tokens, full at the start,
// refilled at max_calls / interval_secs tokens per second.
struct ToolRateLimit {
  std::uint32_t max_calls = 0;
  double interval_secs = 0.0;
};

inline const auto& json_record(std::type_identity<ToolRateLimit>) {
  using namespace halyn_core::json;
  static const Record<ToolRateLimit> r("ToolRateLimit", {
      field("max_calls", &ToolRateLimit::max_calls),
      field("interval_secs", &ToolRateLimit::interval_secs),
  });
  return r;
}

struct ToolSchema {
  // The name `Action.tool` refers to; the executor registers it under it.
  std::string name;
  ToolSourceKind source = ToolSourceKind::user_defined;
  std::string description;
  // The schema tool_call parameters must match; any JSON value, and a null
  // given in JSON stays null (only an absent schema is {}).
  halyn_core::json::Json parameters = halyn_core::json::Json::object();
  std::optional<halyn_core::json::Json> returns;
  bool idempotent = false;
  // How long the executor may serve the tool's results from its cache.
  std::optional<std::uint64_t> cache_ttl_secs;
  std::optional<ToolRateLimit> rate_limit;
};

inline const auto& json_record(std::type_identity<ToolSchema>) {
  using namespace halyn_core::json;
  static const Record<ToolSchema> r("ToolSchema", {
      field("name", &ToolSchema::name),
      field("source", &ToolSchema::source).or_default(),
      field("description", &ToolSchema::description).or_default(),
      field("parameters", &ToolSchema::parameters).or_default(),
      field("returns", &ToolSchema::returns),
      field("idempotent", &ToolSchema::idempotent).or_default(),
      field("cache_ttl_secs", &ToolSchema::cache_ttl_secs),
      field("rate_limit", &ToolSchema::rate_limit),
  });
  return r;
}

// "one_shot" (the default): the call runs to its end inside the action and
// its result is the action's output. "streaming" and "long_running": the call
// is detached behind a tool handle whose chunks and final status are read, or
// which is cancelled, later.
enum class ToolInvocationMode { one_shot, streaming, long_running };

inline const auto& json_enum(std::type_identity<ToolInvocationMode>) {
  static const halyn_core::json::Enumeration<ToolInvocationMode> e({{ToolInvocationMode::one_shot, "one_shot"},
                                                                     {ToolInvocationMode::streaming, "streaming"},
                                                                     {ToolInvocationMode::long_running, "long_running"}});
  return e;
}

}  // namespace halyn_ir
