#include <charconv>
#include <chrono>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "halyn/core/clock.hpp"
#include "halyn/core/env.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/process.hpp"
#include "halyn/core/text.hpp"
#include "halyn/integrations/messages/backend.hpp"
#include "halyn/integrations/messages/read.hpp"
#include "halyn/integrations/platform.hpp"

namespace halyn_integrations::messages::read {

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kAppleEpochNs = 978307200LL * 1'000'000'000LL;
constexpr std::chrono::milliseconds kSqliteDeadline = 60s;
constexpr std::string_view kBackend = "messages_chat_db";

IntegrationError backend_error(std::string text) {
  return halyn_core::make_error(IntegrationErrc::backend, std::move(text));
}

struct RawChatMessage {
  std::string id;
  std::optional<std::string> chat_id;
  std::optional<std::string> handle;
  std::int64_t is_from_me = 0;
  std::int64_t date = 0;
  std::optional<std::string> attributed_body_hex;
  std::optional<std::string> text;
};

const auto& json_record(std::type_identity<RawChatMessage>) {
  using namespace halyn_core::json;
  static const Record<RawChatMessage> r("RawChatMessage", {
      field("id", &RawChatMessage::id),
      field("chat_id", &RawChatMessage::chat_id),
      field("handle", &RawChatMessage::handle),
      field("is_from_me", &RawChatMessage::is_from_me),
      field("date", &RawChatMessage::date),
      field("attributed_body_hex", &RawChatMessage::attributed_body_hex),
      field("text", &RawChatMessage::text),
  });
  return r;
}

std::string sql_literal(std::string_view text) {
  std::string literal = "'";
  for (char c : text) {
    literal += c;
    if (c == '\'') literal += '\'';
  }
  return literal + "'";
}

// The first `limit` characters (Unicode scalar values) of valid UTF-8 `text`.
std::string cut_characters(std::string text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count++ == limit) {
      text.resize(i);
      break;
    }
  }
  return text;
}

}  // namespace

// One run of sqlite3 with `args` under the reads' deadline: its output, or
// "{label}: {system text}" / "{label} timed out after {}".
IntegrationResult<halyn_core::ProcessOutput> run_sqlite3(std::vector<std::string> args, std::string_view label) {
  const auto deadline = halyn_core::child_deadline(kSqliteDeadline);
  halyn_core::ProcessSpec spec;
  spec.argv = {std::string(platform::tool_path(platform::Tool::sqlite3))};
  for (auto& arg : args) spec.argv.push_back(std::move(arg));
  spec.program = platform::tool_program(platform::Tool::sqlite3);
  spec.timeout = deadline;
  auto ran = halyn_core::default_process_runner().run_blocking(std::move(spec));
  if (ran) return std::move(*ran);
  if (ran.error().kind == halyn_core::ProcessErrc::timed_out) {
    return std::unexpected(
        backend_error(fmt::format("{} timed out after {}", label, halyn_core::duration_text(deadline))).keep_cause(ran.error()));
  }
  const std::string reason = halyn_core::start_failure_text(ran.error(), halyn_core::ErrnoWording::with_number);
  return std::unexpected(backend_error(fmt::format("{}: {}", label, reason)));
}

namespace {

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 1;
    const char32_t c = halyn_core::decode_utf8_at(text, i, length);
    if ((c <= 0x08) || (c >= 0x0B && c <= 0x1F) || (c >= 0x7F && c <= 0x9F)) return true;
    i += length;
  }
  return false;
}

// Reads a row and resolves its archive into `text` (the body) at once,
// dropping the hex: a read holds the sqlite3 output and the bodies, never
// every archive a second time.
struct ResolvingRowCodec {
  bool include_body = false;

  template <halyn_core::json::AnyReader R>
  halyn_core::json::Status read(R& r, RawChatMessage& row) const {
    if (auto s = halyn_core::json::Codec<RawChatMessage>::read(r, row); !s) return s;
    if (include_body) {
      row.text = resolve_conversation_body(row.attributed_body_hex, row.text);
      if (row.text) row.text = cut_characters(std::move(*row.text), kTextCap);
    } else {
      row.text.reset();
    }
    row.attributed_body_hex.reset();
    return {};
  }
  // Rows are only read.
  void write(halyn_core::json::Writer&, const RawChatMessage&) const {}
};

}  // namespace

std::filesystem::path database_path() {
  const std::filesystem::path relative = std::filesystem::path("Library") / "Messages" / "chat.db";
  if (auto home = halyn_core::env_value("HOME")) return std::filesystem::path(*home) / relative;
  return relative;
}

IntegrationResult<std::string> run_sqlite3_json(const std::filesystem::path& db_path, std::string_view sql) {
  HALYN_ASSIGN_OR_RETURN(auto ran, run_sqlite3({"-readonly", "-json", db_path.string(), std::string(sql)}, "inbound sqlite"));
  if (!ran.status.success()) {
    return std::unexpected(backend_error(
        "inbound sqlite failed: " +
        std::string(halyn_core::trim_whitespace(halyn_core::to_utf8_lossy(ran.standard_error.bytes)))));
  }
  return std::move(ran.standard_output.bytes);
}

IntegrationResult<halyn_core::DateTime> apple_ns_to_datetime(std::int64_t value) {
  if (value > std::numeric_limits<std::int64_t>::max() - kAppleEpochNs) {
    return halyn_core::fail(IntegrationErrc::backend, fmt::format("messages.read date is outside RFC3339 range: {}", value));
  }
  return halyn_core::DateTime(halyn_core::DateTime::TimePoint(std::chrono::nanoseconds(value + kAppleEpochNs)));
}

IntegrationResult<std::string> apple_ns_to_rfc3339(std::int64_t value) {
  HALYN_ASSIGN_OR_RETURN(const halyn_core::DateTime time, apple_ns_to_datetime(value));
  return time.to_string();
}

std::optional<std::string> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    auto [end, errc] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
    if (errc != std::errc() || end != text.data() + i + 2) return std::nullopt;
    bytes += static_cast<char>(value);
  }
  return bytes;
}

std::optional<std::string> read_length_prefixed_utf8(std::string_view bytes, std::size_t position) {
  if (position >= bytes.size()) return std::nullopt;
  const auto first = static_cast<unsigned char>(bytes[position]);
  std::size_t length = 0;
  std::size_t start = 0;
  if (first == 0x81) {
    if (position + 2 >= bytes.size()) return std::nullopt;
    length = static_cast<unsigned char>(bytes[position + 1]) |
             (static_cast<std::size_t>(static_cast<unsigned char>(bytes[position + 2])) << 8);
    if (length == 0) return std::nullopt;
    start = position + 3;
  } else if (first == 0x00 || first >= 0x80) {
    return std::nullopt;
  } else {
    length = first;
    start = position + 1;
  }
  if (start > bytes.size() || length > bytes.size() - start) return std::nullopt;
  const std::string_view text = bytes.substr(start, length);
  if (!halyn_core::is_utf8(text)) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> decode_attributed_body_with_cap(std::string_view bytes, std::size_t cap) {
  if (bytes.size() > cap) return std::nullopt;
  constexpr std::string_view kMarker = "NSString";
  if (bytes.size() >= kMarker.size()) {
    std::size_t position = 0;
    for (;;) {
      const std::size_t found = bytes.find(kMarker, position);
      if (found == std::string_view::npos) break;
      const std::size_t after = found + kMarker.size();
      if (after >= bytes.size()) break;
      const std::size_t plus = bytes.find('+', after);
      if (plus == std::string_view::npos) break;
      position = plus + 1;
      if (auto text = read_length_prefixed_utf8(bytes, position); text && !text->empty()) return text;
      if (bytes.size() - position < kMarker.size()) break;
    }
  }
  for (std::size_t plus = bytes.find('+'); plus != std::string_view::npos; plus = bytes.find('+', plus + 1)) {
    if (auto text = read_length_prefixed_utf8(bytes, plus + 1); text && !text->empty() && !has_control_character(*text)) {
      return text;
    }
  }
  return std::nullopt;
}

std::optional<std::string> resolve_conversation_body(const std::optional<std::string>& attributed_body_hex,
                                                     const std::optional<std::string>& text) {
  if (attributed_body_hex && !attributed_body_hex->empty() && attributed_body_hex->size() <= kAttributedBodyHexCap) {
    if (auto bytes = hex_decode(*attributed_body_hex)) {
      if (auto decoded = decode_attributed_body_with_cap(*bytes, kAttributedBodyCap); decoded && !decoded->empty()) {
        return decoded;
      }
    }
  }
  if (text && !text->empty()) return text;
  return std::nullopt;
}

IntegrationResult<std::vector<ChatMessage>> read_messages_from_db(const std::filesystem::path& db_path,
                                                                  const std::vector<std::string>& chat_ids,
                                                                  const std::optional<halyn_core::DateTime>& since,
                                                                  std::uint64_t limit, bool include_body) {
  std::string chat_filter;
  if (!chat_ids.empty()) {
    std::string literals;
    for (const auto& id : chat_ids) {
      if (!literals.empty()) literals += ", ";
      literals += sql_literal(id);
    }
    chat_filter = fmt::format(" AND chat.guid IN ({})", literals);
  }
  std::string start_filter;
  if (since) {
    // A DateTime always fits 64-bit nanoseconds since 1970, so only the
    // shift to the Apple epoch can overflow.
    const std::int64_t unix_ns = since->time_point().time_since_epoch().count();
    if (unix_ns < std::numeric_limits<std::int64_t>::min() + kAppleEpochNs) {
      return halyn_core::fail(IntegrationErrc::backend, "messages.read since is outside Apple epoch range");
    }
    start_filter = fmt::format(" AND message.date >= {}", unix_ns - kAppleEpochNs);
  }
  const std::string archive =
      include_body ? fmt::format("CASE WHEN message.attributedBody IS NULL OR length(message.attributedBody) > {} "
                                 "THEN NULL ELSE hex(message.attributedBody) END",
                                 kAttributedBodyCap)
                   : "NULL";
  const std::string text = include_body ? fmt::format("substr(message.text, 1, {})", kTextCap) : "NULL";
  const std::string sql = fmt::format(
      "SELECT message.guid AS id, chat.guid AS chat_id, handle.id AS handle, message.is_from_me AS is_from_me, "
      "message.date AS date, {} AS attributed_body_hex, {} AS text FROM message LEFT JOIN chat_message_join ON "
      "chat_message_join.message_id = message.ROWID LEFT JOIN chat ON chat.ROWID = chat_message_join.chat_id LEFT "
      "JOIN handle ON handle.ROWID = message.handle_id WHERE 1 = 1{}{} ORDER BY message.date DESC, message.ROWID "
      "DESC LIMIT {};",
      archive, text, chat_filter, start_filter, limit);
  std::string output;
  HALYN_ASSIGN_OR_RETURN(output, run_sqlite3_json(db_path, sql));
  const std::size_t first = output.find_first_not_of(" \t\n\f\r");
  if (first == std::string::npos) return std::vector<ChatMessage>{};
  auto rows = halyn_core::json::read<std::vector<RawChatMessage>>(
      std::string_view(output).substr(first), halyn_core::json::SequenceCodec<ResolvingRowCodec>{{include_body}});
  std::string().swap(output);
  if (!rows) return halyn_core::fail(IntegrationErrc::backend, "messages read sqlite json: " + rows.error().message);
  std::vector<ChatMessage> messages;
  messages.reserve(rows->size());
  for (auto& row : *rows) {
    HALYN_ASSIGN_OR_RETURN(const halyn_core::DateTime date, apple_ns_to_datetime(row.date));
    messages.push_back({std::move(row.id), std::move(row.chat_id), std::move(row.handle), row.is_from_me != 0, date,
                        std::move(row.text)});
  }
  return messages;
}

}  // namespace halyn_integrations::messages::read

namespace halyn_integrations::messages::backend {

namespace {

struct ChatDbRow {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> participants;
};

const auto& json_record(std::type_identity<ChatDbRow>) {
  using namespace halyn_core::json;
  static const Record<ChatDbRow> r("ChatDbRow", {
      field("id", &ChatDbRow::id),
      field("name", &ChatDbRow::name),
      field("participants", &ChatDbRow::participants),
  });
  return r;
}

std::vector<std::string> split_participants(std::string_view text) {
  std::vector<std::string> parts;
  while (true) {
    const std::size_t at = text.find(", ");
    const std::string_view part = text.substr(0, at);
    if (!part.empty()) parts.emplace_back(part);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 2);
  }
  return parts;
}

}  // namespace

IntegrationResult<ChatListing> list_chats_from_database(std::string_view limit_text,
                                                        const std::optional<std::string>& app_reason) {
  const std::uint32_t limit = halyn_core::parse_integer<std::uint32_t>(limit_text).value_or(50);
  const std::string sql = fmt::format(
      "SELECT chat.guid AS id, COALESCE(NULLIF(chat.display_name, ''), chat.chat_identifier) AS name, "
      "COALESCE(group_concat(handle.id, ', '), '') AS participants FROM chat LEFT JOIN chat_handle_join ON "
      "chat_handle_join.chat_id = chat.ROWID LEFT JOIN handle ON handle.ROWID = chat_handle_join.handle_id GROUP BY "
      "chat.ROWID ORDER BY chat.last_read_message_timestamp DESC, chat.ROWID DESC LIMIT {};",
      limit);
  HALYN_ASSIGN_OR_RETURN(auto ran, read::run_sqlite3({"-json", read::database_path().string(), sql}, "messages sqlite"));
  ChatListing listing;
  listing.backend = "messages_chat_db";
  if (!ran.status.success()) {
    const std::string message(halyn_core::trim_whitespace(halyn_core::to_utf8_lossy(ran.standard_error.bytes)));
    listing.reason = app_reason && !app_reason->empty()
                         ? fmt::format("{}; Messages chat database fallback failed: {}", *app_reason, message)
                         : fmt::format("Messages chat database fallback failed: {}", message);
    return listing;
  }
  auto rows = halyn_core::json::read<std::vector<ChatDbRow>>(ran.standard_output.bytes);
  if (!rows) return halyn_core::fail(IntegrationErrc::backend, "messages sqlite json: " + rows.error().message);
  listing.available = true;
  for (auto& row : *rows) {
    listing.chats.push_back({std::move(row.id), std::move(row.name), split_participants(row.participants.value_or(""))});
  }
  return listing;
}

MessageReadListing read_messages(const std::vector<std::string>& chat_ids,
                                 const std::optional<halyn_core::DateTime>& since, std::uint64_t limit,
                                 bool include_body) {
  MessageReadListing listing;
  listing.backend = "messages_chat_db";
  auto messages = read::read_messages_from_db(read::database_path(), chat_ids, since, limit, include_body);
  if (!messages) {
    listing.reason = messages.error().message;
    return listing;
  }
  listing.available = true;
  listing.messages = std::move(*messages);
  return listing;
}

}  // namespace halyn_integrations::messages::backend

namespace halyn_integrations::messages {

MessageReadListing read_messages(const std::vector<std::string>& chat_ids,
                                 const std::optional<halyn_core::DateTime>& since, std::uint64_t limit,
                                 bool include_body) {
  return backend::read_messages(chat_ids, since, limit, include_body);
}

}  // namespace halyn_integrations::messages
