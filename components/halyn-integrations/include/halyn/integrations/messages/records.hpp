// The records of the Messages integration: what the Messages script prints
// (`ServiceListing`, `ChatListing`, `SendResult`), what the backend builds
// from the Messages database (`MessageReadListing`), and the send request
// Python gives.
//
// Script replies are read with json::read<T>(whole output): a JSON object
// only, the own list or `sent` required, unknown keys dropped, nothing but
// white space after it. `SendRequest` is read from an object or an array of
// its three values and goes to the send script as json::write: compact,
// declared order, `service_id` null when absent. Records go to Python as
// json::to_value: every member present, null for an absent value.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "halyn/accounts/accounts.hpp"
#include "halyn/core/datetime.hpp"
#include "halyn/core/record.hpp"
#include "halyn/integrations/availability.hpp"

namespace halyn_integrations::messages {

struct MessageService {
  // The service's name when the app gives no identifier.
  std::string id;
  std::string name;
  std::optional<std::string> service_type;
  bool enabled = false;  // required in a reply
};

struct Chat {
  std::string id;
  std::optional<std::string> name;
  // Each participant's handle, else its name, else its identifier.
  std::vector<std::string> participants;
};

// Built from a database row, never read.
struct ChatMessage {
  std::string id;
  std::optional<std::string> chat_id;
  // The other party's phone number or e-mail address.
  std::optional<std::string> handle;
  bool is_from_me = false;
  halyn_core::DateTime date;
  // None when bodies were not asked for or the row's text does not decode.
  std::optional<std::string> text;
};

struct ServiceListing : Availability {
  std::vector<MessageService> services;
};

struct ChatListing : Availability {
  std::vector<Chat> chats;
};

// Built by the backend, never read.
struct MessageReadListing : Availability {
  std::vector<ChatMessage> messages;
};

struct SendRequest {
  // A chat id, a participant's name or a participant's id.
  std::string recipient;
  std::string body;
  // Matched against a service's id, name or type; none: the first service.
  std::optional<std::string> service_id;
};

// A refused send is `sent` false with `available` false and a reason.
struct SendResult : Availability {
  bool sent = false;
};

const halyn_core::json::Record<MessageService>& json_record(std::type_identity<MessageService>);
const halyn_core::json::Record<Chat>& json_record(std::type_identity<Chat>);
const halyn_core::json::Record<ChatMessage>& json_record(std::type_identity<ChatMessage>);
const halyn_core::json::Record<ServiceListing>& json_record(std::type_identity<ServiceListing>);
const halyn_core::json::Record<ChatListing>& json_record(std::type_identity<ChatListing>);
const halyn_core::json::Record<MessageReadListing>& json_record(std::type_identity<MessageReadListing>);
const halyn_core::json::Record<SendRequest>& json_record(std::type_identity<SendRequest>);
const halyn_core::json::Record<SendResult>& json_record(std::type_identity<SendResult>);

// The internet accounts whose capabilities hold exactly "messages", in
// order: the name is the label, the service type the provider, enabled
// whether it is signed in.
std::vector<MessageService> message_services(std::vector<halyn_accounts::AccountInfo> accounts);

}  // namespace halyn_integrations::messages
