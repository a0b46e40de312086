// Frames of the daemon link: JSON-RPC 2.0 messages, one JSON object per
// WebSocket text frame, no batching.
//
// Written frames are compact JSON with keys in lexicographic order and
// "jsonrpc" always "2.0". Read frames are parsed leniently into an
// `IncomingFrame` (members other than the five below are ignored, "jsonrpc"
// is never checked) and then classified.
//
// Everything here is a pure function of its arguments.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <type_traits>

#include "halyn/core/json.hpp"

#include "halyn/core/record.hpp"
#include "halyn/proto/call_error.hpp"
#include "halyn/proto/error.hpp"

namespace halyn_proto {

using Json = halyn_core::json::Json;

// The value of a non-negative integer, whether it was read as unsigned or
// built as a signed integer; none for any other value (fractions included).
std::optional<std::uint64_t> as_unsigned(const Json& value);

// ---- Writing: compact text through the system's JSON writer. Fails with
// `frame_not_utf8` for text that is not well-formed UTF-8, checked before
// writing (the writer would send its lossy form): a frame carries its
// texts unchanged or is not sent.

// {"id","jsonrpc","method","params"}; `params` is written unchanged.
halyn_core::Result<std::string, ProtoError> write_request(std::uint64_t id, std::string_view method,
                                                         const Json& params);
// {"jsonrpc","method","params"}: no id, no reply expected.
halyn_core::Result<std::string, ProtoError> write_notification(std::string_view method, const Json& params);
// Replies to a daemon-to-client request; `id` is echoed as received, whatever its type.
halyn_core::Result<std::string, ProtoError> write_result_reply(const Json& id, const Json& result);
halyn_core::Result<std::string, ProtoError> write_error_reply(const Json& id, const DaemonRpcError& error);

// ---- Reading.

// The error object of a response, a record: "code" (signed 64-bit integer)
// and "message" required, "data" optional, other members ignored; also read
// from an array [code, message, data].
struct JsonRpcErrorPayload {
  std::int64_t code = 0;
  std::string message;
  std::optional<Json> data;

  DaemonRpcError to_error() const { return DaemonRpcError{code, message, data}; }
};

const halyn_core::json::Record<JsonRpcErrorPayload>& json_record(std::type_identity<JsonRpcErrorPayload>);

// A frame as read, a record of five optional members: a missing member and a
// member holding null are both absent, other members (including "jsonrpc")
// are ignored. Also read from an array [method, params, result, error, id].
struct IncomingFrame {
  std::optional<std::string> method;
  std::optional<Json> params;
  std::optional<Json> result;
  std::optional<JsonRpcErrorPayload> error;
  std::optional<Json> id;
};

const halyn_core::json::Record<IncomingFrame>& json_record(std::type_identity<IncomingFrame>);

// Fails with `frame_unreadable` (the reader's text) when the text is not JSON, a member occurs
// twice, a member has the wrong type, or the error object is incomplete.
halyn_core::Result<IncomingFrame, ProtoError> parse_incoming_frame(std::string_view text);

enum class FrameKind {
  response,      // no method, an unsigned integer id
  stray,         // no method and no usable id: dropped
  request,       // method and id (of any JSON type): a daemon-to-client request
  notification,  // method, no id
};

FrameKind classify(const IncomingFrame& frame);

// The id of a frame classified as a response.
std::optional<std::uint64_t> response_id(const IncomingFrame& frame);

// What a response delivers: its error when present (any result is then
// ignored), else its result, JSON null when absent.
using Reply = std::variant<Json, DaemonRpcError>;
Reply response_reply(const IncomingFrame& frame);

}  // namespace halyn_proto
