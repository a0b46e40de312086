#include "halyn/integrations/mail/backend.hpp"

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "halyn/accounts/accounts.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/log.hpp"
#include "halyn/integrations/jxa.hpp"
#include "halyn/integrations/mail/backend_records.hpp"
#include "halyn/integrations/mail/envelope_index.hpp"
#include "halyn/integrations/mail/script_requests.hpp"

namespace halyn_integrations::mail::backend {

namespace {

template <class Reply>
IntegrationResult<Reply> run_mail(std::vector<std::string> args) {
  return jxa::run<Reply>(kMailScript, std::move(args), jxa::kTimeout);
}

std::vector<std::string> mode_with(std::string mode, const std::vector<std::string>& rest) {
  std::vector<std::string> args{std::move(mode)};
  args.insert(args.end(), rest.begin(), rest.end());
  return args;
}

IntegrationResult<CountMap> index_counts() {
  HALYN_ASSIGN_OR_RETURN(auto database, mail_envelope_index());
  HALYN_ASSIGN_OR_RETURN(std::string output, query_index(database));
  return parse_count_map(output);
}

}  // namespace

IntegrationResult<AccountListing> list_accounts() {
  HALYN_ASSIGN_OR_RETURN(AccountListing listing, run_mail<AccountListing>({"accounts"}));
  if (listing.available || !listing.accounts.empty()) return listing;
  auto accounts = halyn_accounts::list();
  if (!accounts) return halyn_core::fail(IntegrationErrc::backend, "accounts fallback: " + accounts.error().message);
  AccountListing fallback;
  fallback.available = true;
  fallback.backend = "internet_accounts";
  fallback.accounts = mail_accounts(std::move(accounts->accounts));
  return fallback;
}

IntegrationResult<InboxListing> list_inbox(const std::vector<std::string>& account_ids) {
  return run_mail<InboxListing>(mode_with("inbox", account_ids));
}

IntegrationResult<MailboxListing> list_mailboxes(const std::vector<std::string>& account_ids) {
  auto counts = index_counts();
  if (counts) {
    HALYN_ASSIGN_OR_RETURN(IndexedMailboxListing fast,
                           run_mail<IndexedMailboxListing>(mode_with("mailboxes_fast", account_ids)));
    if (auto merged = merge_index_counts(std::move(fast), *counts)) return std::move(*merged);
  } else {
    halyn_core::log::debug(kLogTarget, "Mail index counts unavailable; using Apple Events fallback",
                           {{"error", counts.error().message}});
  }
  HALYN_ASSIGN_OR_RETURN(MailboxListing full, run_mail<MailboxListing>(mode_with("mailboxes", account_ids)));
  for (auto& mailbox : full.mailboxes) {
    if (mailbox.unread == kNotCounted) mailbox.unread = 0;
  }
  return full;
}

IntegrationResult<MessageListing> list_messages(const MessageQuery& query) {
  HALYN_ASSIGN_OR_RETURN(RawMessageListing raw, run_mail<RawMessageListing>({"messages", message_query_json(query)}));
  MessageListing listing;
  static_cast<Availability&>(listing) = std::move(static_cast<Availability&>(raw));
  listing.messages.reserve(raw.messages.size());
  for (auto& row : raw.messages) {
    MessageSummary summary;
    static_cast<MessageContent&>(summary) = std::move(static_cast<MessageContent&>(row));
    summary.id = encode_message_id(row.account_id, row.mailbox, row.local_id);
    summary.message_id = std::move(row.message_id);
    summary.account_id = std::move(row.account_id);
    summary.mailbox = std::move(row.mailbox);
    listing.messages.push_back(std::move(summary));
  }
  return listing;
}

IntegrationResult<MessageBodyResult> message_body(std::string_view message_id) {
  HALYN_ASSIGN_OR_RETURN(MessageRef ref, decode_message_id(message_id));
  const auto* mail_app = std::get_if<MailAppRef>(&ref);
  if (mail_app == nullptr) {
    return halyn_core::fail(IntegrationErrc::backend, "message id " + std::string(message_id) +
                                                          " belongs to the Microsoft Graph backend, not to Mail.app");
  }
  HALYN_ASSIGN_OR_RETURN(RawBodyResult raw, run_mail<RawBodyResult>({"body", mail_app->account_id, mail_app->mailbox,
                                                                     mail_app->local_id, "100000"}));
  MessageBodyResult result;
  static_cast<Availability&>(result) = std::move(static_cast<Availability&>(raw));
  result.id = std::string(message_id);
  result.content_type = raw.content_type.empty() ? std::string("text") : std::move(raw.content_type);
  result.body = std::move(raw.body);
  result.truncated = raw.truncated;
  return result;
}

IntegrationResult<SendResult> send(const SendRequest& request) {
  // The writer has no failure of its own; "mail request json: {}" would
  // carry one.
  return run_mail<SendResult>({"send", halyn_core::json::write(request)});
}

}  // namespace halyn_integrations::mail::backend
