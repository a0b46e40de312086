// What the Mail script prints that only the mail backend reads: mailboxes
// with the owning account's address, messages before they get their ids,
// and a message body. The backend turns them into the records of
// records.hpp; they are never written. The reading rules of records.hpp
// hold, and an `IndexedMailbox` must be a JSON object.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "halyn/core/datetime.hpp"
#include "halyn/core/record.hpp"
#include "halyn/integrations/availability.hpp"
#include "halyn/integrations/mail/records.hpp"

namespace halyn_integrations::mail::backend {

// A Mailbox, all five members required, and the account's address.
struct IndexedMailbox : Mailbox {
  std::string account_address;
  // `unread` may hold 4294967295: the script did not count that mailbox.
};

// No member is required.
struct RawMessage : MessageContent {
  std::string account_id;
  std::string mailbox;
  std::string local_id;
  std::optional<std::string> message_id;
};

struct IndexedMailboxListing : Availability {
  std::vector<IndexedMailbox> mailboxes;
};

struct RawMessageListing : Availability {
  std::vector<RawMessage> messages;
};

struct RawBodyResult : Availability {
  std::string content_type;
  std::optional<std::string> body;
  bool truncated = false;
};

const halyn_core::json::Record<IndexedMailbox>& json_record(std::type_identity<IndexedMailbox>);
const halyn_core::json::Record<RawMessage>& json_record(std::type_identity<RawMessage>);
const halyn_core::json::Record<IndexedMailboxListing>& json_record(std::type_identity<IndexedMailboxListing>);
const halyn_core::json::Record<RawMessageListing>& json_record(std::type_identity<RawMessageListing>);
const halyn_core::json::Record<RawBodyResult>& json_record(std::type_identity<RawBodyResult>);

}  // namespace halyn_integrations::mail::backend
