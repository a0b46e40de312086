// The Messages history read straight from the Messages app's database
// (~/Library/Messages/chat.db) through /usr/bin/sqlite3 in JSON mode: recent
// messages, optionally of some chats and from a start time, optionally with
// their text, which is recovered from the serialised attributed-string
// archive (`attributedBody`) by a bounded scan when the text column is
// empty. Also the chat listing the app backend falls back on.
//
// Bounds that must hold: the SQL returns no archive over 465536 bytes, hex
// over 931072 characters is not decoded, the decoder refuses more than
// 465536 bytes, and every text is cut to 100000 characters. Each sqlite3
// run is bounded by 60 s (group killed and reaped). Chat ids reach the SQL
// only as quote-doubled string literals.
//
// Thread-safety: blocking; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/datetime.hpp"
#include "halyn/integrations/integration_error.hpp"
#include "halyn/integrations/messages/records.hpp"

namespace halyn_integrations::messages::read {

inline constexpr std::size_t kAttributedBodyCap = 465536;
inline constexpr std::size_t kAttributedBodyHexCap = 2 * kAttributedBodyCap;
inline constexpr std::size_t kTextCap = 100000;

// "$HOME/Library/Messages/chat.db", or the relative path without HOME.
std::filesystem::path database_path();

// The read on `db_path`, newest first. Texts: "messages.read since is
// outside Apple epoch range", "inbound sqlite: {}", "inbound sqlite failed:
// {}", "inbound sqlite timed out after {}", "messages read sqlite json: {}",
// and those of apple_ns_to_rfc3339.
IntegrationResult<std::vector<ChatMessage>> read_messages_from_db(const std::filesystem::path& db_path,
                                                                  const std::vector<std::string>& chat_ids,
                                                                  const std::optional<halyn_core::DateTime>& since,
                                                                  std::uint64_t limit, bool include_body);

// sqlite3 -readonly -json {db} {sql}: standard output.
IntegrationResult<std::string> run_sqlite3_json(const std::filesystem::path& db_path, std::string_view sql);

// Nanoseconds since 2001-01-01T00:00:00Z as a time: "messages.read date is
// outside RFC3339 range: {value}" past the representable end.
IntegrationResult<halyn_core::DateTime> apple_ns_to_datetime(std::int64_t value);
IntegrationResult<std::string> apple_ns_to_rfc3339(std::int64_t value);

// The archive's text when it decodes to a non-empty one, else the text
// column when not empty, else none.
std::optional<std::string> resolve_conversation_body(const std::optional<std::string>& attributed_body_hex,
                                                     const std::optional<std::string>& text);
// Pairs of hexadecimal digits (either case); none for an odd length or any
// other character.
std::optional<std::string> hex_decode(std::string_view text);
// The string of an attributed-body archive: the first non-empty
// length-prefixed string after a "+" following "NSString", else the first
// after any "+" without control characters; none over `cap` bytes.
std::optional<std::string> decode_attributed_body_with_cap(std::string_view bytes, std::size_t cap);
// A string at `position`: one length byte (1 to 0x7F), or 0x81 and a 16-bit
// little-endian length; valid UTF-8 within the bytes.
std::optional<std::string> read_length_prefixed_utf8(std::string_view bytes, std::size_t position);

}  // namespace halyn_integrations::messages::read
