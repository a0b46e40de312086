// The Messages backend's reads of the Messages database (read.hpp): the chat
// listing the app listing falls back on, and the message history.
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

MessageReadListing read_messages(const std::vector<std::string>& chat_ids,
                                 const std::optional<halyn_core::DateTime>& since, std::uint64_t limit,
                                 bool include_body);

}  // namespace halyn_integrations::messages
