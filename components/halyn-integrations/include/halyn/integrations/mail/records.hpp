// The records of the Mail integration: what Python asks for (`MessageQuery`,
// `SendRequest`), what the Mail script's reply is read into and what Python
// is given back.
//
// Replies of the script are read with json::read<T>(whole output): a JSON
// object only, unknown keys dropped, nothing but white space after it. The
// script's catch-all failure object (the availability keys with every
// listing's member at once) reads as each of these records with an empty
// list. Requests from Python are read from an object or from an array of the
// field values in declared order. Records go to Python as json::to_value
// (objects with sorted keys): every member present, null for an absent value.
// `SendRequest` goes to the send script as json::write: compact, declared
// order, every member present.
//
// Counts are u32: negatives, values above 4294967295, fractions and
// exponents are invalid. Date-times are read from RFC 3339 text with an
// offset into UTC and written in UTC with "Z".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "halyn/accounts/accounts.hpp"
#include "halyn/core/datetime.hpp"
#include "halyn/core/record.hpp"
#include "halyn/integrations/availability.hpp"

namespace halyn_integrations::mail {

struct MailAccount {
  // Mail's id of the account, or its name when it has none.
  std::string id;
  std::string address;
  std::optional<std::string> display_name;
  // Set when the listing comes from the system's internet accounts.
  std::optional<std::string> provider_hint;
};

struct InboxSummary {
  std::string account_id;
  std::uint32_t unread = 0;
  std::uint32_t total = 0;
  // Of the first message Mail lists; none for an empty inbox.
  std::optional<std::string> most_recent_subject;
};

struct Mailbox {
  std::string account_id;
  std::string name;
  // The names from the account's top level down, joined by "/".
  std::string full_name;
  std::uint32_t unread = 0;
  std::uint32_t total = 0;
};

// What the script says of a message and Python is given unchanged.
struct MessageContent {
  std::optional<std::string> subject;
  std::optional<std::string> sender;
  std::vector<std::string> recipients;  // the "To" addresses
  std::optional<halyn_core::DateTime> date_received;
  bool read = false;
  // Filled only when the query asked for bodies.
  std::optional<std::string> preview;
  std::optional<std::string> body;
};

// Built by the backend, never read.
struct MessageSummary : MessageContent {
  // What the backend's message_body accepts ("mailapp:..."); made by it.
  std::string id;
  std::optional<std::string> message_id;
  std::string account_id;
  // The full name of the mailbox as Mail spells it.
  std::string mailbox;
};

struct AccountListing : Availability {
  std::vector<MailAccount> accounts;  // required in a reply
};

struct InboxListing : Availability {
  std::vector<InboxSummary> summaries;  // required in a reply
};

struct MailboxListing : Availability {
  std::vector<Mailbox> mailboxes;  // empty when a reply has none
};

// Built by the backend, never read.
struct MessageListing : Availability {
  std::vector<MessageSummary> messages;
};

// Built by the backend, never read.
struct MessageBodyResult : Availability {
  // The message id asked for.
  std::string id;
  // "text" when the script gave none.
  std::string content_type;
  std::optional<std::string> body;
  bool truncated = false;
};

struct SendResult : Availability {
  // Sent, or saved as a draft when the request said draft_only.
  bool sent = false;
  std::optional<std::string> message_id;
};

// Every member may be absent.
struct MessageQuery {
  // Matched against an account's id, address or display name; empty: all.
  std::vector<std::string> account_ids;
  // By full or own name, without regard to case; none: the inbox.
  std::optional<std::string> mailbox;
  std::uint64_t limit = 50;
  std::optional<halyn_core::DateTime> since;
  bool include_body = false;
};

struct SendRequest {
  // Empty leaves the choice of account to Mail.
  std::string account_id;
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::vector<std::string> bcc;
  std::string subject;
  std::string body;
  bool draft_only = false;
};

const halyn_core::json::Record<MailAccount>& json_record(std::type_identity<MailAccount>);
const halyn_core::json::Record<InboxSummary>& json_record(std::type_identity<InboxSummary>);
const halyn_core::json::Record<Mailbox>& json_record(std::type_identity<Mailbox>);
const halyn_core::json::Record<MessageSummary>& json_record(std::type_identity<MessageSummary>);
const halyn_core::json::Record<AccountListing>& json_record(std::type_identity<AccountListing>);
const halyn_core::json::Record<InboxListing>& json_record(std::type_identity<InboxListing>);
const halyn_core::json::Record<MailboxListing>& json_record(std::type_identity<MailboxListing>);
const halyn_core::json::Record<MessageListing>& json_record(std::type_identity<MessageListing>);
const halyn_core::json::Record<MessageBodyResult>& json_record(std::type_identity<MessageBodyResult>);
const halyn_core::json::Record<SendResult>& json_record(std::type_identity<SendResult>);
const halyn_core::json::Record<MessageQuery>& json_record(std::type_identity<MessageQuery>);
const halyn_core::json::Record<SendRequest>& json_record(std::type_identity<SendRequest>);

// The internet accounts whose capabilities hold exactly "mail", in order:
// the address is the identifier, else the label; the display name the label;
// the provider hint the provider.
std::vector<MailAccount> mail_accounts(std::vector<halyn_accounts::AccountInfo> accounts);

}  // namespace halyn_integrations::mail
