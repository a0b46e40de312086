#include <algorithm>
#include <initializer_list>

#include "halyn/integrations/mail/backend_records.hpp"
#include "halyn/integrations/mail/records.hpp"

namespace halyn_integrations::mail {

using halyn_core::json::field;
using halyn_core::json::Record;

namespace {

// The five members of a Mailbox, for the records that are one.
template <class T>
  requires std::is_base_of_v<Mailbox, T>
std::vector<halyn_core::json::FieldInfo<T>> mailbox_fields() {
  return {
      field<T, std::string>("account_id", &T::account_id),
      field<T, std::string>("name", &T::name),
      field<T, std::string>("full_name", &T::full_name),
      field<T, std::uint32_t>("unread", &T::unread),
      field<T, std::uint32_t>("total", &T::total),
  };
}

// The members of MessageContent after `own`, in their order. None is
// required, so that a message of the script reads from "{}".
template <class T>
  requires std::is_base_of_v<MessageContent, T>
std::vector<halyn_core::json::FieldInfo<T>> message_fields(std::initializer_list<halyn_core::json::FieldInfo<T>> own) {
  using Text = std::optional<std::string>;
  std::vector<halyn_core::json::FieldInfo<T>> fields(own);
  fields.insert(fields.end(), {
      field<T, Text>("subject", &T::subject).null_when_none(),
      field<T, Text>("sender", &T::sender).null_when_none(),
      field<T, std::vector<std::string>>("recipients", &T::recipients).or_default(),
      field<T, std::optional<halyn_core::DateTime>>("date_received", &T::date_received).null_when_none(),
      field<T, bool>("read", &T::read).or_default(),
      field<T, Text>("preview", &T::preview).null_when_none(),
      field<T, Text>("body", &T::body).null_when_none(),
  });
  return fields;
}

}  // namespace

const Record<MailAccount>& json_record(std::type_identity<MailAccount>) {
  static const Record<MailAccount> record("MailAccount", {
      field("id", &MailAccount::id),
      field("address", &MailAccount::address),
      field("display_name", &MailAccount::display_name).null_when_none(),
      field("provider_hint", &MailAccount::provider_hint).null_when_none(),
  });
  return record;
}

const Record<InboxSummary>& json_record(std::type_identity<InboxSummary>) {
  static const Record<InboxSummary> record("InboxSummary", {
      field("account_id", &InboxSummary::account_id),
      field("unread", &InboxSummary::unread),
      field("total", &InboxSummary::total),
      field("most_recent_subject", &InboxSummary::most_recent_subject).null_when_none(),
  });
  return record;
}

const Record<Mailbox>& json_record(std::type_identity<Mailbox>) {
  static const Record<Mailbox> record("Mailbox", mailbox_fields<Mailbox>());
  return record;
}

const Record<MessageSummary>& json_record(std::type_identity<MessageSummary>) {
  static const Record<MessageSummary> record("MessageSummary", message_fields<MessageSummary>({
      field("id", &MessageSummary::id),
      field("message_id", &MessageSummary::message_id).null_when_none(),
      field("account_id", &MessageSummary::account_id),
      field("mailbox", &MessageSummary::mailbox),
  }));
  return record;
}

const Record<AccountListing>& json_record(std::type_identity<AccountListing>) {
  static const Record<AccountListing> record =
      listing_record<AccountListing>("AccountListing", {field("accounts", &AccountListing::accounts)});
  return record;
}

const Record<InboxListing>& json_record(std::type_identity<InboxListing>) {
  static const Record<InboxListing> record =
      listing_record<InboxListing>("InboxListing", {field("summaries", &InboxListing::summaries)});
  return record;
}

const Record<MailboxListing>& json_record(std::type_identity<MailboxListing>) {
  static const Record<MailboxListing> record =
      listing_record<MailboxListing>("MailboxListing", {field("mailboxes", &MailboxListing::mailboxes).or_default()});
  return record;
}

const Record<MessageListing>& json_record(std::type_identity<MessageListing>) {
  static const Record<MessageListing> record =
      listing_record<MessageListing>("MessageListing", {field("messages", &MessageListing::messages)});
  return record;
}

const Record<MessageBodyResult>& json_record(std::type_identity<MessageBodyResult>) {
  static const Record<MessageBodyResult> record = listing_record<MessageBodyResult>(
      "MessageBodyResult", {
                               field("id", &MessageBodyResult::id),
                               field("content_type", &MessageBodyResult::content_type),
                               field("body", &MessageBodyResult::body).null_when_none(),
                               field("truncated", &MessageBodyResult::truncated),
                           });
  return record;
}

const Record<SendResult>& json_record(std::type_identity<SendResult>) {
  static const Record<SendResult> record =
      listing_record<SendResult>("SendResult", {
                                                   field("sent", &SendResult::sent),
                                                   field("message_id", &SendResult::message_id).null_when_none(),
                                               });
  return record;
}

const Record<MessageQuery>& json_record(std::type_identity<MessageQuery>) {
  static const Record<MessageQuery> record("MessageQuery", {
      field("account_ids", &MessageQuery::account_ids).or_default(),
      field("mailbox", &MessageQuery::mailbox).null_when_none(),
      field("limit", &MessageQuery::limit).or_default(),
      field("since", &MessageQuery::since).null_when_none(),
      field("include_body", &MessageQuery::include_body).or_default(),
  });
  return record;
}

const Record<SendRequest>& json_record(std::type_identity<SendRequest>) {
  static const Record<SendRequest> record("SendRequest", {
      field("account_id", &SendRequest::account_id),
      field("to", &SendRequest::to),
      field("cc", &SendRequest::cc).or_default(),
      field("bcc", &SendRequest::bcc).or_default(),
      field("subject", &SendRequest::subject),
      field("body", &SendRequest::body),
      field("draft_only", &SendRequest::draft_only).or_default(),
  });
  return record;
}

}  // namespace halyn_integrations::mail

namespace halyn_integrations::mail::backend {

const Record<IndexedMailbox>& json_record(std::type_identity<IndexedMailbox>) {
  static const Record<IndexedMailbox> record = [] {
    auto fields = mailbox_fields<IndexedMailbox>();
    fields.push_back(field("account_address", &IndexedMailbox::account_address).or_default());
    return Record<IndexedMailbox>("IndexedMailbox", std::move(fields)).deny_array_form();
  }();
  return record;
}

const Record<RawMessage>& json_record(std::type_identity<RawMessage>) {
  static const Record<RawMessage> record("RawMessage", message_fields<RawMessage>({
      field("account_id", &RawMessage::account_id).or_default(),
      field("mailbox", &RawMessage::mailbox).or_default(),
      field("local_id", &RawMessage::local_id).or_default(),
      field("message_id", &RawMessage::message_id).null_when_none(),
  }));
  return record;
}

const Record<IndexedMailboxListing>& json_record(std::type_identity<IndexedMailboxListing>) {
  static const Record<IndexedMailboxListing> record = listing_record<IndexedMailboxListing>(
      "IndexedMailboxListing", {field("mailboxes", &IndexedMailboxListing::mailboxes).or_default()});
  return record;
}

const Record<RawMessageListing>& json_record(std::type_identity<RawMessageListing>) {
  static const Record<RawMessageListing> record = listing_record<RawMessageListing>(
      "RawMessageListing", {field("messages", &RawMessageListing::messages).or_default()});
  return record;
}

const Record<RawBodyResult>& json_record(std::type_identity<RawBodyResult>) {
  static const Record<RawBodyResult> record = listing_record<RawBodyResult>(
      "RawBodyResult", {
                           field("content_type", &RawBodyResult::content_type).or_default(),
                           field("body", &RawBodyResult::body).null_when_none(),
                           field("truncated", &RawBodyResult::truncated).or_default(),
                       });
  return record;
}

}  // namespace halyn_integrations::mail::backend

namespace halyn_integrations::mail {

std::vector<MailAccount> mail_accounts(std::vector<halyn_accounts::AccountInfo> accounts) {
  std::vector<MailAccount> kept;
  for (auto& account : accounts) {
    if (std::find(account.capabilities.begin(), account.capabilities.end(), "mail") == account.capabilities.end()) {
      continue;
    }
    std::string address = account.identifier ? std::move(*account.identifier) : account.label;
    kept.push_back({std::move(account.id), std::move(address), std::move(account.label), std::move(account.provider)});
  }
  return kept;
}

}  // namespace halyn_integrations::mail
