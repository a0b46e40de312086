// The ids under which mail messages reach Python:
//   "mailapp:" B(account id) ":" B(mailbox) ":" local id
// with B the URL-safe base64 of RFC 4648 without padding over the UTF-8
// bytes, and the local id the Mail app's own id unchanged (it may hold
// colons). "msgraph:{rest}" ids belong to a Microsoft Graph backend that
// this system has no operation for; they are recognised only to be refused
// with a clear text.
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "halyn/integrations/integration_error.hpp"

namespace halyn_integrations::mail {

struct MailAppRef {
  std::string account_id;
  std::string mailbox;
  std::string local_id;
  friend bool operator==(const MailAppRef&, const MailAppRef&) = default;
};

struct GraphRef {
  std::string id;
  friend bool operator==(const GraphRef&, const GraphRef&) = default;
};

using MessageRef = std::variant<MailAppRef, GraphRef>;

std::string encode_message_id(std::string_view account_id, std::string_view mailbox, std::string_view local_id);

// Strict: padding, the standard alphabet, non-canonical trailing bits, bytes
// that are not UTF-8, a missing or empty local id and any other prefix fail
// with "not a HALYN mail message id: {id}".
IntegrationResult<MessageRef> decode_message_id(std::string_view id);

}  // namespace halyn_integrations::mail
