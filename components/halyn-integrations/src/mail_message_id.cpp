#include <optional>

#include "halyn/core/base64.hpp"
#include "halyn/core/text.hpp"
#include "halyn/integrations/mail/message_id.hpp"

namespace halyn_integrations::mail {

namespace {

std::optional<std::string> decoded_part(std::string_view part) {
  auto bytes = halyn_core::decode_base64url(part);
  if (!bytes || !halyn_core::is_utf8(*bytes)) return std::nullopt;
  return bytes;
}

}  // namespace

std::string encode_message_id(std::string_view account_id, std::string_view mailbox, std::string_view local_id) {
  std::string id = "mailapp:";
  id += halyn_core::encode_base64url(account_id);
  id += ':';
  id += halyn_core::encode_base64url(mailbox);
  id += ':';
  id += local_id;
  return id;
}

IntegrationResult<MessageRef> decode_message_id(std::string_view id) {
  const auto malformed = [id] {
    return halyn_core::fail(IntegrationErrc::backend, "not a HALYN mail message id: " + std::string(id));
  };
  const std::size_t colon = id.find(':');
  if (colon == std::string_view::npos) return malformed();
  const std::string_view prefix = id.substr(0, colon);
  const std::string_view rest = id.substr(colon + 1);
  if (prefix == "msgraph") {
    if (rest.empty()) return malformed();
    return MessageRef(GraphRef{std::string(rest)});
  }
  if (prefix != "mailapp") return malformed();
  const std::size_t first = rest.find(':');
  if (first == std::string_view::npos) return malformed();
  const std::size_t second = rest.find(':', first + 1);
  if (second == std::string_view::npos || second + 1 == rest.size()) return malformed();
  auto account = decoded_part(rest.substr(0, first));
  auto mailbox = decoded_part(rest.substr(first + 1, second - first - 1));
  if (!account || !mailbox) return malformed();
  return MessageRef(MailAppRef{std::move(*account), std::move(*mailbox), std::string(rest.substr(second + 1))});
}

}  // namespace halyn_integrations::mail
