#include "halyn/engine/messaging.hpp"

#include <utility>

#include "halyn/core/json_access.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/text.hpp"

namespace halyn_engine::messaging {

using halyn_core::fail;
using halyn_core::Result;
using halyn_core::json::Json;

namespace {

bool is_blank(std::string_view text) { return halyn_core::trim_whitespace(text).empty(); }

std::string compact(const Json& value) { return halyn_core::json::write(value); }

using halyn_core::json::member;

Result<MessageKind, MessagingError> read_kind(const Json* value) {
  if (value == nullptr || value->is_null()) return MessageKind::direct;
  if (!value->is_string()) return fail(MessagingErrc::kind_not_string, compact(*value));
  const auto& text = value->get_ref<const std::string&>();
  if (text == "direct") return MessageKind::direct;
  if (text == "channel") return MessageKind::channel;
  return fail(MessagingErrc::unknown_kind, text);
}

Result<std::optional<std::string>, MessagingError> read_idempotency_key(const Json* value) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_string()) return fail(MessagingErrc::idempotency_key_not_string, compact(*value));
  const auto& text = value->get_ref<const std::string&>();
  if (is_blank(text)) return fail(MessagingErrc::blank_idempotency_key);
  return text;
}

}  // namespace

Result<std::string, MessagingError> required_str(const Json* value, std::string_view name) {
  if (value == nullptr || value->is_null()) return fail(MessagingErrc::missing_parameter, name);
  if (!value->is_string()) return fail(MessagingErrc::parameter_not_string, name, compact(*value));
  const auto& text = value->get_ref<const std::string&>();
  if (is_blank(text)) return fail(MessagingErrc::blank_parameter, name);
  return text;
}

Result<OutboundMessage, MessagingError> OutboundMessage::from_tool_params(const Json& parameters) {
  if (!parameters.is_object()) return fail(MessagingErrc::parameters_not_object);
  OutboundMessage message;
  HALYN_ASSIGN_OR_RETURN(message.channel, required_str(member(parameters, "channel"), "channel"));
  const Json* to = member(parameters, "to");
  if (to == nullptr) return fail(MessagingErrc::missing_to);
  HALYN_ASSIGN_OR_RETURN(message.to, required_str(to, "to"));
  HALYN_ASSIGN_OR_RETURN(message.kind, read_kind(member(parameters, "kind")));
  HALYN_ASSIGN_OR_RETURN(message.body, required_str(member(parameters, "body"), "body"));
  HALYN_ASSIGN_OR_RETURN(message.idempotency_key, read_idempotency_key(member(parameters, "idempotency_key")));
  return message;
}

Result<Json, MessagingError> receipt_json(const MessageReceipt& receipt) {
  // A JSON text holds only well-formed UTF-8.
  if (!halyn_core::is_utf8(receipt.channel)) return fail(MessagingErrc::serialize_receipt, "'channel' is not valid UTF-8");
  if (receipt.message_id && !halyn_core::is_utf8(*receipt.message_id)) {
    return fail(MessagingErrc::serialize_receipt, "'message_id' is not valid UTF-8");
  }
  return halyn_core::json::to_value(receipt);
}

boost::asio::awaitable<Result<Json, MessagingError>> send_message(std::shared_ptr<MessageSink> sink, Json parameters) {
  if (sink == nullptr) co_return fail(MessagingErrc::not_configured);
  HALYN_CO_ASSIGN_OR_RETURN(OutboundMessage message, OutboundMessage::from_tool_params(parameters));
  HALYN_CO_ASSIGN_OR_RETURN(MessageReceipt receipt, co_await sink->send(std::move(message)));
  co_return receipt_json(receipt);
}

}  // namespace halyn_engine::messaging
