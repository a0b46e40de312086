// The Mail app through its embedded JavaScript-for-Automation script
// (jxa.hpp, 15 s per run): accounts, inbox summaries, mailboxes, message
// rows of one mailbox across accounts, a message's body, and sending.
//
// Runner errors are returned unchanged and nothing is retried. What the
// script can foresee (Mail cannot be opened, no account or mailbox matched,
// the message is gone, a sender could not be used) is a successful reply
// with `available` false and a reason. The only fallbacks: the accounts
// listing on the machine's internet accounts when the script's is
// unavailable and empty, and the mailbox listing on the script's full count
// walk when the Envelope Index (envelope_index.hpp) cannot give the counts.
//
// Thread-safety: blocking; any thread; nothing is kept between calls.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "halyn/integrations/integration_error.hpp"
#include "halyn/integrations/mail/message_id.hpp"
#include "halyn/integrations/mail/records.hpp"

namespace halyn_integrations::mail::backend {

// The Mail script as osascript runs it.
extern const std::string_view kMailScript;

// "accounts". An unavailable, empty listing falls back on the internet
// accounts serving "mail" (backend "internet_accounts", the script's reason
// dropped); a failing accounts listing is "accounts fallback: {}".
IntegrationResult<AccountListing> list_accounts();
// "inbox" and the account filter (empty: every account).
IntegrationResult<InboxListing> list_inbox(const std::vector<std::string>& account_ids);
// "mailboxes_fast" merged with the Envelope Index counts, else "mailboxes".
// No unread count of the result is 4294967295.
IntegrationResult<MailboxListing> list_mailboxes(const std::vector<std::string>& account_ids);
// "messages" and the query (script_requests.hpp); every row's id encoded.
IntegrationResult<MessageListing> list_messages(const MessageQuery& query);
// "body" of a "mailapp:" id, cut at 100000 UTF-16 units. A "msgraph:" id is
// "message id {} belongs to the Microsoft Graph backend, not to Mail.app".
IntegrationResult<MessageBodyResult> message_body(std::string_view message_id);
// "send" and the request; its message_id is Mail's id of the outgoing
// message, not an encoded id.
IntegrationResult<SendResult> send(const SendRequest& request);

}  // namespace halyn_integrations::mail::backend

// The public names are the backend's.
namespace halyn_integrations::mail {

using backend::list_accounts;
using backend::list_inbox;
using backend::list_mailboxes;
using backend::list_messages;
using backend::message_body;
using backend::send;

}  // namespace halyn_integrations::mail
