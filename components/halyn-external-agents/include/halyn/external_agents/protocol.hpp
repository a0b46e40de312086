// The stream-JSON protocol of a coding agent's output: one `StreamEvent` per
// line of its standard output, folded line by line into the `InvokeResult`
// that the caller of an invocation receives.
//
// `StreamEvent` is tagged by the member "type", which may stand anywhere in
// the object; the other members are the variant's data. A tag naming no
// variant reads as `Other` (never an error), so the union has a codec of its
// own beside the data records. `System` and `Result` keep every member they
// do not declare in `extra`; the other records skip them.
//
// `apply_event` never fails: ill-typed parts of a message fall back to empty
// strings, null or no change, and counters saturate. It sends nothing to an
// emitter; the read loop does that before folding.
//
// Thread-safety: plain values and pure functions, except that `apply_event`
// writes one INFO record per tool-use block through the log facade.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "halyn/core/json.hpp"
#include "halyn/core/record.hpp"

namespace halyn_external_agents {

struct SystemEventData {
  std::string subtype;
  std::string session_id;
  std::optional<std::string> model;
  std::optional<std::string> cwd;
  std::vector<std::string> tools;
  std::optional<std::string> permission_mode;
  std::optional<std::string> claude_code_version;
  // Every other member of the line but "type".
  halyn_core::json::Json extra = halyn_core::json::Json::object();
};

struct AssistantEventData {
  // The agent's own content: {"role", "content": [blocks]}; any value, null included.
  halyn_core::json::Json message;
  std::string session_id;
  std::string uuid;
  std::optional<std::string> parent_tool_use_id;
};

struct UserEventData {
  halyn_core::json::Json message;
  std::string session_id;
  std::string uuid;
};

struct ResultEventData {
  std::string subtype;
  bool is_error = false;
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::uint64_t> duration_api_ms;
  std::optional<std::uint32_t> num_turns;
  // The final answer.
  std::optional<std::string> result;
  std::string session_id;
  std::optional<double> total_cost_usd;
  std::optional<std::string> stop_reason;
  std::optional<std::string> terminal_reason;
  halyn_core::json::Json usage;
  halyn_core::json::Json model_usage;
  // Every other member of the line but "type".
  halyn_core::json::Json extra = halyn_core::json::Json::object();
};

struct RateLimitEventData {
  halyn_core::json::Json rate_limit_info;
  std::string session_id;
  std::string uuid;
};

namespace stream_event {
struct System {
  SystemEventData data;
};
struct Assistant {
  AssistantEventData data;
};
struct User {
  UserEventData data;
};
struct Result {
  ResultEventData data;
};
struct RateLimitEvent {
  RateLimitEventData data;
};
// Any other tag; its members are ignored.
struct Other {};
}  // namespace stream_event

struct StreamEvent : std::variant<stream_event::System, stream_event::Assistant, stream_event::User,
                                  stream_event::Result, stream_event::RateLimitEvent, stream_event::Other> {
  using variant::variant;
};

// Events are read from an agent's output and never written back.
struct StreamEventCodec {
  halyn_core::json::Status read(halyn_core::json::Reader& r, StreamEvent& out) const;
};
inline StreamEventCodec json_codec(std::type_identity<StreamEvent>) { return {}; }

// One tool call the agent made, from a "tool_use" content block.
struct ToolUseRequest {
  // Empty when the block has none or it is not a string.
  std::string id;
  std::string name;
  // Null when the block has none.
  halyn_core::json::Json input;
};

// The outcome of one invocation.
struct InvokeResult {
  std::string answer;
  std::optional<std::string> session_id;
  std::uint32_t turns = 0;
  std::uint32_t tool_calls = 0;
  std::vector<ToolUseRequest> tool_uses;
  std::uint64_t duration_ms = 0;
  std::optional<double> total_cost_usd;
  // Set by the launches only; written when not 0.
  std::uint32_t dropped_attachments = 0;
  bool is_error = false;
  std::optional<std::string> error;
};

inline const auto& json_record(std::type_identity<ToolUseRequest>) {
  using namespace halyn_core::json;
  static const Record<ToolUseRequest> r("ToolUseRequest", {
                                                              field("id", &ToolUseRequest::id),
                                                              field("name", &ToolUseRequest::name),
                                                              field("input", &ToolUseRequest::input),
                                                          });
  return r;
}

inline const auto& json_record(std::type_identity<InvokeResult>) {
  using namespace halyn_core::json;
  static const Record<InvokeResult> r(
      "InvokeResult", {
                          field("answer", &InvokeResult::answer),
                          field("session_id", &InvokeResult::session_id),
                          field("turns", &InvokeResult::turns),
                          field("tool_calls", &InvokeResult::tool_calls),
                          field("tool_uses", &InvokeResult::tool_uses),
                          field("duration_ms", &InvokeResult::duration_ms),
                          field("total_cost_usd", &InvokeResult::total_cost_usd),
                          field("dropped_attachments", &InvokeResult::dropped_attachments)
                              .or_default()
                              .omit_if([](std::uint32_t n) { return n == 0; }),
                          field("is_error", &InvokeResult::is_error),
                          field("error", &InvokeResult::error),
                      });
  return r;
}

// What one line of output holds: none for a blank line, else the event or
// the reading fault.
using ParsedLine = std::optional<halyn_core::Result<StreamEvent, halyn_core::json::JsonError>>;

// The line trimmed of white space and read as exactly one JSON object.
ParsedLine parse_line(std::string_view line);

// Folds `event` into `result`.
void apply_event(InvokeResult& result, StreamEvent event);

// Compact JSON, members in declaration order, absent optional members and a
// zero `dropped_attachments` left out.
std::string write_result(const InvokeResult& result);

}  // namespace halyn_external_agents
