// The Messages app through its embedded JavaScript-for-Automation script
// (jxa.hpp, 15 s per run): its services, its chats and sending; with the
// machine's internet accounts as the services' fallback and the Messages
// database (read.hpp) as the chats' fallback and the only source of the
// message history.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/datetime.hpp"
#include "halyn/integrations/integration_error.hpp"
#include "halyn/integrations/messages/records.hpp"

namespace halyn_integrations::messages::backend {

// The Messages script as osascript runs it.
extern const std::string_view kMessagesScript;

// "services". An unavailable, empty listing falls back on the internet
// accounts serving "messages" (backend "apple_internet_accounts"); a failing
// accounts listing is "messages account fallback failed: {}".
IntegrationResult<ServiceListing> list_services();
// "chats" and the limit. An unavailable, empty listing falls back on the
// database's chats.
IntegrationResult<ChatListing> list_chats(std::uint64_t limit);
// "send" and the request as compact JSON (service_id null when absent).
IntegrationResult<SendResult> send(SendRequest request);

// The chats of the database, at most `limit_text` (50 when it is not an
// unsigned 32-bit number), most recently read first. A failing sqlite3 is an
// unavailable listing whose reason follows `app_reason` ("{app reason};
// Messages chat database fallback failed: {}"). Errors: "messages sqlite:
// {}", "messages sqlite timed out after {}", "messages sqlite json: {}".
IntegrationResult<ChatListing> list_chats_from_database(std::string_view limit_text,
                                                        const std::optional<std::string>& app_reason);

// Never fails: a failure is an unavailable listing with its display text.
MessageReadListing read_messages(const std::vector<std::string>& chat_ids,
                                 const std::optional<halyn_core::DateTime>& since, std::uint64_t limit,
                                 bool include_body);

}  // namespace halyn_integrations::messages::backend

namespace halyn_integrations::messages {

IntegrationResult<ServiceListing> list_services();
IntegrationResult<ChatListing> list_chats(std::uint64_t limit);
IntegrationResult<SendResult> send(SendRequest request);

MessageReadListing read_messages(const std::vector<std::string>& chat_ids,
                                 const std::optional<halyn_core::DateTime>& since, std::uint64_t limit,
                                 bool include_body);

}  // namespace halyn_integrations::messages
