#include "halyn/proto/frame.hpp"

#include "halyn/core/json_codec.hpp"
#include "halyn/core/text.hpp"

namespace halyn_proto {
namespace {

constexpr std::string_view kJsonrpcVersion = "2.0";

// The writer would write ill-formed text in its lossy form; a frame carries
// its texts unchanged or is not sent.
halyn_core::Result<std::string, ProtoError> dump(const Json& frame) {
  if (!halyn_core::json::is_utf8_throughout(frame)) return halyn_core::fail(ProtoErrc::frame_not_utf8);
  return halyn_core::json::write(frame);
}

}  // namespace

const halyn_core::json::Record<JsonRpcErrorPayload>& json_record(std::type_identity<JsonRpcErrorPayload>) {
  using namespace halyn_core::json;
  static const Record<JsonRpcErrorPayload> record("JsonRpcErrorPayload", {
      field("code", &JsonRpcErrorPayload::code),
      field("message", &JsonRpcErrorPayload::message),
      field("data", &JsonRpcErrorPayload::data),
  });
  return record;
}

const halyn_core::json::Record<IncomingFrame>& json_record(std::type_identity<IncomingFrame>) {
  using namespace halyn_core::json;
  static const Record<IncomingFrame> record("IncomingFrame", {
      field("method", &IncomingFrame::method),
      field("params", &IncomingFrame::params),
      field("result", &IncomingFrame::result),
      field("error", &IncomingFrame::error),
      field("id", &IncomingFrame::id),
  });
  return record;
}

// Written member by member, in the order a frame object's members are
// written: copying the params into a frame first would cost every call a
// deep copy of them.
halyn_core::Result<std::string, ProtoError> write_request(std::uint64_t id, std::string_view method,
                                                         const Json& params) {
  if (!halyn_core::is_utf8(method) || !halyn_core::json::is_utf8_throughout(params)) {
    return halyn_core::fail(ProtoErrc::frame_not_utf8);
  }
  std::string text;
  halyn_core::json::TextWriter writer(text);
  writer.begin_object();
  writer.plain_key("id");
  writer.unsigned_integer(id);
  writer.plain_key("jsonrpc");
  writer.string(kJsonrpcVersion);
  writer.plain_key("method");
  writer.string(method);
  writer.plain_key("params");
  writer.value(params);
  writer.end_object();
  return text;
}

halyn_core::Result<std::string, ProtoError> write_notification(std::string_view method, const Json& params) {
  Json frame = Json::object();
  frame["jsonrpc"] = kJsonrpcVersion;
  frame["method"] = method;
  frame["params"] = params;
  return dump(frame);
}

halyn_core::Result<std::string, ProtoError> write_result_reply(const Json& id, const Json& result) {
  Json frame = Json::object();
  frame["id"] = id;
  frame["jsonrpc"] = kJsonrpcVersion;
  frame["result"] = result;
  return dump(frame);
}

halyn_core::Result<std::string, ProtoError> write_error_reply(const Json& id, const DaemonRpcError& error) {
  Json body = Json::object();
  body["code"] = error.code;
  if (error.data) body["data"] = *error.data;
  body["message"] = error.message;
  Json frame = Json::object();
  frame["error"] = std::move(body);
  frame["id"] = id;
  frame["jsonrpc"] = kJsonrpcVersion;
  return dump(frame);
}

halyn_core::Result<IncomingFrame, ProtoError> parse_incoming_frame(std::string_view text) {
  auto frame = halyn_core::json::read<IncomingFrame>(text);
  if (!frame) return halyn_core::fail(ProtoErrc::frame_unreadable, frame.error().message);
  return std::move(*frame);
}

FrameKind classify(const IncomingFrame& frame) {
  if (frame.method) return frame.id ? FrameKind::request : FrameKind::notification;
  return response_id(frame) ? FrameKind::response : FrameKind::stray;
}

std::optional<std::uint64_t> as_unsigned(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

std::optional<std::uint64_t> response_id(const IncomingFrame& frame) {
  if (frame.method || !frame.id) return std::nullopt;
  return as_unsigned(*frame.id);
}

Reply response_reply(const IncomingFrame& frame) {
  if (frame.error) return frame.error->to_error();
  return frame.result.value_or(Json());
}

}  // namespace halyn_proto
