#include <algorithm>

#include "halyn/integrations/messages/records.hpp"

namespace halyn_integrations::messages {

using halyn_core::json::field;
using halyn_core::json::Record;

const Record<MessageService>& json_record(std::type_identity<MessageService>) {
  static const Record<MessageService> record("MessageService", {
      field("id", &MessageService::id),
      field("name", &MessageService::name),
      field("service_type", &MessageService::service_type).null_when_none(),
      field("enabled", &MessageService::enabled),
  });
  return record;
}

const Record<Chat>& json_record(std::type_identity<Chat>) {
  static const Record<Chat> record("Chat", {
      field("id", &Chat::id),
      field("name", &Chat::name).null_when_none(),
      field("participants", &Chat::participants).or_default(),
  });
  return record;
}

const Record<ChatMessage>& json_record(std::type_identity<ChatMessage>) {
  static const Record<ChatMessage> record("ChatMessage", {
      field("id", &ChatMessage::id),
      field("chat_id", &ChatMessage::chat_id).null_when_none(),
      field("handle", &ChatMessage::handle).null_when_none(),
      field("is_from_me", &ChatMessage::is_from_me),
      field("date", &ChatMessage::date),
      field("text", &ChatMessage::text).null_when_none(),
  });
  return record;
}

const Record<ServiceListing>& json_record(std::type_identity<ServiceListing>) {
  static const Record<ServiceListing> record =
      listing_record<ServiceListing>("ServiceListing", {field("services", &ServiceListing::services)});
  return record;
}

const Record<ChatListing>& json_record(std::type_identity<ChatListing>) {
  static const Record<ChatListing> record =
      listing_record<ChatListing>("ChatListing", {field("chats", &ChatListing::chats)});
  return record;
}

const Record<MessageReadListing>& json_record(std::type_identity<MessageReadListing>) {
  static const Record<MessageReadListing> record =
      listing_record<MessageReadListing>("MessageReadListing", {field("messages", &MessageReadListing::messages)});
  return record;
}

const Record<SendRequest>& json_record(std::type_identity<SendRequest>) {
  static const Record<SendRequest> record("SendRequest", {
      field("recipient", &SendRequest::recipient),
      field("body", &SendRequest::body),
      field("service_id", &SendRequest::service_id).null_when_none(),
  });
  return record;
}

const Record<SendResult>& json_record(std::type_identity<SendResult>) {
  static const Record<SendResult> record =
      listing_record<SendResult>("SendResult", {field("sent", &SendResult::sent)});
  return record;
}

}  // namespace halyn_integrations::messages

namespace halyn_integrations::messages {

std::vector<MessageService> message_services(std::vector<halyn_accounts::AccountInfo> accounts) {
  std::vector<MessageService> kept;
  for (auto& account : accounts) {
    if (std::find(account.capabilities.begin(), account.capabilities.end(), "messages") ==
        account.capabilities.end()) {
      continue;
    }
    kept.push_back({std::move(account.id), std::move(account.label), std::move(account.provider), account.authenticated});
  }
  return kept;
}

}  // namespace halyn_integrations::messages
