// The JSON texts the mail backend hands the Mail script: the query of its
// "messages" mode and the request of its "send" mode.
#pragma once

#include <string>

#include "halyn/integrations/mail/records.hpp"

namespace halyn_integrations::mail::backend {

// The "messages" query, compact, keys in this order: "account_ids",
// "body_cap" (always 100000), "include_body", "limit" (clamped to 1..500),
// "mailbox" ("INBOX" when none), "since" (UTC with exactly three digits of
// milliseconds and "Z", or null). The script compares "since" as text with
// its own dates of that form.
std::string message_query_json(const MessageQuery& query);

}  // namespace halyn_integrations::mail::backend
