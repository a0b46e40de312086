// The built-in "messaging.send" tool: a message to a person or a shared
// channel, handed to a delivery service that the host attaches.
//
// The executor knows only the message, the delivery interface and its
// receipt; it ships no delivery service. Parameters are checked in a fixed
// order and the first problem is the answer: nothing reaches the sink unless
// every check passes. Accepted strings are kept exactly as given; white space
// (Unicode white space) only decides whether a value counts as blank.
//
// Thread-safety: the functions here are pure apart from the sink call; a
// MessageSink is shared by every action of a run and must accept concurrent
// sends.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/error.hpp"
#include "halyn/core/json.hpp"
#include "halyn/core/record.hpp"

namespace halyn_engine::messaging {

enum class MessagingErrc {
  not_configured,
  parameters_not_object,
  missing_parameter,
  missing_to,
  blank_parameter,
  parameter_not_string,
  unknown_kind,
  kind_not_string,
  blank_idempotency_key,
  idempotency_key_not_string,
  delivery_failed,
  serialize_receipt,
};

constexpr std::string_view error_format(MessagingErrc e) {
  switch (e) {
    case MessagingErrc::not_configured:
      return "messaging.send: messaging is not configured on this runtime — attach a message sink via "
             "Runtime::with_message_sink";
    case MessagingErrc::parameters_not_object: return "messaging.send: parameters must be a JSON object";
    case MessagingErrc::missing_parameter: return "messaging.send: missing required parameter '{}'";
    case MessagingErrc::missing_to:
      return "messaging.send: missing required parameter 'to' — pass 'to' naming the handle or channel id";
    case MessagingErrc::blank_parameter: return "messaging.send: '{}' must not be empty";
    case MessagingErrc::parameter_not_string: return "messaging.send: '{}' must be a string, got {}";
    case MessagingErrc::unknown_kind:
      return "messaging.send: unknown kind '{}' — expected 'direct' (a person) or 'channel' (a shared channel)";
    case MessagingErrc::kind_not_string: return "messaging.send: 'kind' must be the string 'direct' or 'channel', got {}";
    case MessagingErrc::blank_idempotency_key:
      return "messaging.send: 'idempotency_key' must not be blank — omit it entirely to opt out of dedup";
    case MessagingErrc::idempotency_key_not_string: return "messaging.send: 'idempotency_key' must be a string, got {}";
    // The sink's own text, unchanged.
    case MessagingErrc::delivery_failed: return "{}";
    case MessagingErrc::serialize_receipt: return "messaging.send: serialize receipt: {}";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(MessagingErrc e) {
  switch (e) {
    case MessagingErrc::delivery_failed: return halyn_core::FailureClass::unavailable;
    case MessagingErrc::serialize_receipt: return halyn_core::FailureClass::internal;
    case MessagingErrc::not_configured:
    case MessagingErrc::parameters_not_object:
    case MessagingErrc::missing_parameter:
    case MessagingErrc::missing_to:
    case MessagingErrc::blank_parameter:
    case MessagingErrc::parameter_not_string:
    case MessagingErrc::unknown_kind:
    case MessagingErrc::kind_not_string:
    case MessagingErrc::blank_idempotency_key:
    case MessagingErrc::idempotency_key_not_string: return halyn_core::FailureClass::invalid_input;
  }
  return halyn_core::FailureClass::internal;
}

using MessagingError = halyn_core::Error<MessagingErrc>;

enum class MessageKind { direct, channel };

struct OutboundMessage {
  // A person (direct) or a shared channel.
  MessageKind kind = MessageKind::direct;
  std::string channel;
  // The person's handle or the channel id.
  std::string to;
  std::string body;
  // Lets the sink recognise a repeated delivery; none opts out.
  std::optional<std::string> idempotency_key;

  // Reads "channel", "to", "kind", "body" and "idempotency_key", in that
  // order; other members are ignored.
  static halyn_core::Result<OutboundMessage, MessagingError> from_tool_params(
      const halyn_core::json::Json& parameters);
};

// The check shared by the required text parameters: `value` is the member
// named `name`, or null when absent. A string that is not blank comes back
// unchanged.
halyn_core::Result<std::string, MessagingError> required_str(const halyn_core::json::Json* value,
                                                             std::string_view name);

// The sink's answer.
struct MessageReceipt {
  // The channel the sink delivered through.
  std::string channel;
  // The sink's id for the message, when it gives one.
  std::optional<std::string> message_id;
  // The sink recognised the idempotency key of an earlier delivery and did
  // not send again.
  bool deduplicated = false;
};

inline const auto& json_record(std::type_identity<MessageReceipt>) {
  using namespace halyn_core::json;
  static const Record<MessageReceipt> record("MessageReceipt", {
      field("channel", &MessageReceipt::channel),
      field("message_id", &MessageReceipt::message_id),
      field("deduplicated", &MessageReceipt::deduplicated).or_default(),
  });
  return record;
}

// The receipt as the tool's output; fails when it cannot be JSON text.
halyn_core::Result<halyn_core::json::Json, MessagingError> receipt_json(const MessageReceipt& receipt);

// The delivery service, supplied by the host. A failure is reported as
// MessagingErrc::delivery_failed carrying the sink's own text.
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  virtual boost::asio::awaitable<halyn_core::Result<MessageReceipt, MessagingError>> send(OutboundMessage message) = 0;
};

// The whole tool: refuses without a sink before looking at `parameters`,
// then checks them, delivers, and answers the receipt as JSON.
boost::asio::awaitable<halyn_core::Result<halyn_core::json::Json, MessagingError>> send_message(
    std::shared_ptr<MessageSink> sink, halyn_core::json::Json parameters);

}  // namespace halyn_engine::messaging
