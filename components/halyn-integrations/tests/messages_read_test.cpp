// The Messages database reads against Debian's sqlite3 on fixture databases
// the test builds under its own HOME, and the archive decoding on crafted
// bytes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "halyn/core/datetime.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/process.hpp"
#include "halyn/integrations/messages/backend.hpp"
#include "halyn/integrations/messages/read.hpp"
#include "halyn/testing/fake_macos_tool.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace messages_read_test {

namespace json = halyn_core::json;
namespace read = halyn_integrations::messages::read;
namespace backend = halyn_integrations::messages::backend;
using halyn_testing::ScopedEnv;
using halyn_testing::ScratchDir;

std::string hex_of(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02X}", c);
  return out;
}

// An archive whose string is "Hello" after "NSString" and a "+".
const std::string kHelloArchive = std::string("\x04\x0bstreamtyped\x81\xe8\x03\x84\x01@\x84\x84\x84\x12NSAttributedString") +
                                  std::string(1, '\0') + "\x84\x84\x08NSObject" + std::string(1, '\0') +
                                  "\x85\x92\x84\x84\x84\x08NSString\x01\x94\x84\x01+" + "\x05" + "Hello";

// A chat.db with the Messages tables, in HOME/Library/Messages.
struct Database {
  ScratchDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
  std::filesystem::path path = home.path() / "Library/Messages/chat.db";

  explicit Database(const std::string& rows) {
    std::filesystem::create_directories(path.parent_path());
    const std::string schema =
        "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY, guid TEXT, display_name TEXT, chat_identifier TEXT, "
        "last_read_message_timestamp INTEGER);"
        "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT);"
        "CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER);"
        "CREATE TABLE message (ROWID INTEGER PRIMARY KEY, guid TEXT, is_from_me INTEGER, date INTEGER, text TEXT, "
        "attributedBody BLOB, handle_id INTEGER);"
        "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER);";
    halyn_core::ProcessSpec spec;
    spec.argv = {"sqlite3", path.string(), schema + rows};
    auto ran = halyn_core::default_process_runner().run_blocking(std::move(spec));
    if (!ran || !ran->status.success()) throw std::runtime_error("fixture database not built");
  }
};

std::string messages_text(const halyn_integrations::messages::MessageReadListing& listing) {
  return json::write(json::to_value(listing));
}

TEST(MessagesRead, ReadsTheNewestMessagesWithTheirTexts) {
  Database db(fmt::format(
      "INSERT INTO chat VALUES (1, 'chat-a', '', 'iMessage;-;+1555', 10), (2, 'a''b', 'Family', 'x', 20);"
      "INSERT INTO handle VALUES (1, '+1555');"
      "INSERT INTO message VALUES (1, 'm1', 0, 0, 'plain', NULL, 1), (2, 'm2', 1, -1, 'other', X'{}', NULL),"
      "(3, 'm3', 0, 5, NULL, X'00', 1);"
      "INSERT INTO chat_message_join VALUES (1, 1), (2, 2), (1, 3);",
      hex_of(kHelloArchive)));
  EXPECT_EQ(messages_text(backend::read_messages({}, std::nullopt, 10, true)),
            R"({"available":true,"backend":"messages_chat_db","messages":[)"
            R"({"chat_id":"chat-a","date":"2001-01-01T00:00:00.000000005Z","handle":"+1555","id":"m3","is_from_me":false,"text":null},)"
            R"({"chat_id":"chat-a","date":"2001-01-01T00:00:00Z","handle":"+1555","id":"m1","is_from_me":false,"text":"plain"},)"
            R"({"chat_id":"a'b","date":"2000-12-31T23:59:59.999999999Z","handle":null,"id":"m2","is_from_me":true,"text":"Hello"}],)"
            R"("reason":null})");
  struct Case {
    std::vector<std::string> ids;
    std::optional<std::string> since;
    bool include_body;
    std::vector<std::string> expected_ids;
  };
  const Case cases[] = {
      {{"a'b"}, std::nullopt, true, {"m2"}},
      {{"') OR 1=1 --"}, std::nullopt, true, {}},
      {{}, "2001-01-01T00:00:00Z", false, {"m3", "m1"}},
      {{"chat-a", "a'b"}, "2001-01-01T00:00:00.000000001Z", false, {"m3"}},
  };
  for (const auto& c : cases) {
    std::optional<halyn_core::DateTime> since;
    if (c.since) since = *halyn_core::DateTime::parse(*c.since);
    auto listing = backend::read_messages(c.ids, since, 10, c.include_body);
    ASSERT_TRUE(listing.available) << listing.reason.value_or("");
    std::vector<std::string> ids;
    for (const auto& m : listing.messages) {
      ids.push_back(m.id);
      if (!c.include_body) EXPECT_FALSE(m.text);
    }
    EXPECT_EQ(ids, c.expected_ids) << (c.ids.empty() ? "" : c.ids[0]);
  }
}

TEST(MessagesRead, FailuresBecomeAnUnavailableListing) {
  struct Case {
    const char* what;
    std::optional<std::string> since;
    std::string rows;
    std::string reason;
  };
  const Case cases[] = {
      {"since before the Apple epoch range", "1700-01-01T00:00:00Z", "",
       "integration backend error: messages.read since is outside Apple epoch range"},
      {"a date past the range", std::nullopt, "INSERT INTO message VALUES (1, 'm1', 0, 8245064836854775808, 't', NULL, NULL);",
       "integration backend error: messages.read date is outside RFC3339 range: 8245064836854775808"},
  };
  for (const auto& c : cases) {
    Database db(c.rows);
    std::optional<halyn_core::DateTime> since;
    if (c.since) since = *halyn_core::DateTime::parse(*c.since);
    auto listing = backend::read_messages({}, since, 10, true);
    EXPECT_FALSE(listing.available) << c.what;
    EXPECT_EQ(listing.backend, "messages_chat_db");
    EXPECT_EQ(listing.reason, c.reason) << c.what;
  }
  ScratchDir home;
  ScopedEnv no_db("HOME", home.path().string());
  auto missing = backend::read_messages({}, std::nullopt, 10, false);
  EXPECT_FALSE(missing.available);
  EXPECT_TRUE(missing.reason->starts_with("integration backend error: inbound sqlite failed: ")) << *missing.reason;
  ScopedEnv unset("HOME", nullptr);
  EXPECT_EQ(read::database_path(), "Library/Messages/chat.db");
}

TEST(MessagesRead, AnSqliteDoubleShowsTheStatementAndItsOutputsAreRead) {
  halyn_testing::FakeMacosTool sqlite3("sqlite3");
  ScratchDir home;
  ScopedEnv home_env("HOME", home.path().string());
  struct Case {
    const char* answer;
    bool available;
    std::size_t messages;
  };
  const Case cases[] = {{R"({"stdout":" \n\t"})", true, 0}, {R"({"stdout":"[]"})", true, 0}};
  for (const auto& c : cases) {
    sqlite3.script(fmt::format("[{}]", c.answer));
    auto listing = backend::read_messages({}, std::nullopt, 500, false);
    EXPECT_EQ(listing.available, c.available) << c.answer;
    EXPECT_EQ(listing.messages.size(), c.messages);
  }
  auto argv = (*json::read<json::Json>(sqlite3.log().back()))["argv"];
  EXPECT_EQ(argv[0], "-readonly");
  EXPECT_EQ(argv[1], "-json");
  EXPECT_EQ(argv[2], (home.path() / "Library/Messages/chat.db").string());
  EXPECT_EQ(argv[3],
            "SELECT message.guid AS id, chat.guid AS chat_id, handle.id AS handle, message.is_from_me AS is_from_me, "
            "message.date AS date, NULL AS attributed_body_hex, NULL AS text FROM message LEFT JOIN chat_message_join "
            "ON chat_message_join.message_id = message.ROWID LEFT JOIN chat ON chat.ROWID = chat_message_join.chat_id "
            "LEFT JOIN handle ON handle.ROWID = message.handle_id WHERE 1 = 1 ORDER BY message.date DESC, "
            "message.ROWID DESC LIMIT 500;");
  ScopedEnv deadline("HALYN_TEST_CHILD_DEADLINE_MS", "300");
  sqlite3.script(R"([{"sleep":60}])");
  EXPECT_EQ(backend::read_messages({}, std::nullopt, 5, false).reason,
            "integration backend error: inbound sqlite timed out after 300ms");
  EXPECT_EQ(backend::list_chats_from_database("5", std::nullopt).error().message,
            "integration backend error: messages sqlite timed out after 300ms");
}

TEST(MessagesChats, TheDatabaseListingSplitsParticipantsAndFallsBackOnItsLimit) {
  Database db(
      "INSERT INTO chat VALUES (1, 'c1', '', 'ident-1', 5), (2, 'c2', 'Team', 'ident-2', 9);"
      "INSERT INTO handle VALUES (1, 'a'), (2, 'b');"
      "INSERT INTO chat_handle_join VALUES (2, 1), (2, 2);");
  auto listing = backend::list_chats_from_database("5000000000", std::nullopt);
  ASSERT_TRUE(listing) << listing.error().message;
  EXPECT_EQ(json::write(json::to_value(*listing)),
            R"({"available":true,"backend":"messages_chat_db","chats":[{"id":"c2","name":"Team","participants":["a","b"]},)"
            R"({"id":"c1","name":"ident-1","participants":[]}],"reason":null})");
  halyn_testing::FakeMacosTool sqlite3("sqlite3");
  sqlite3.script(R"([{"stderr":"  locked \n","exit":1,"once":true},{"stderr":"x","exit":1,"once":true},{"stdout":""}])");
  listing = backend::list_chats_from_database("7", "R");
  ASSERT_TRUE(listing) << listing.error().message;
  EXPECT_EQ(listing->reason, "R; Messages chat database fallback failed: locked");
  EXPECT_FALSE(listing->available);
  EXPECT_EQ(backend::list_chats_from_database("7", "")->reason, "Messages chat database fallback failed: x");
  EXPECT_EQ(backend::list_chats_from_database("7", std::nullopt).error().message,
            "integration backend error: messages sqlite json: EOF while parsing a value at line 1 column 0");
  auto argv = (*json::read<json::Json>(sqlite3.log().front()))["argv"];
  EXPECT_EQ(argv[0], "-json");
  EXPECT_TRUE(argv[2].get<std::string>().ends_with(" LIMIT 7;"));
}

TEST(MessagesArchive, TheTextIsFoundAfterNSStringOrAnyPlainString) {
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::string> text;
  };
  const std::string long_text(300, 'x');
  const Case cases[] = {
      {"after NSString", kHelloArchive, "Hello"},
      {"a 16-bit length", "NSString+\x81\x2c\x01" + long_text, long_text},
      {"a zero length byte", std::string("NSString+\x00zz", 12), std::nullopt},
      {"a 0x80 length byte", "NSString+\x80zz", std::nullopt},
      {"a control character skipped in the second pass", "+\x02\x01z+\x02ok", "ok"},
      {"a string that runs past the end", "NSString+\x09short", std::nullopt},
      {"not UTF-8", "+\x02\xff\xfe", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read::decode_attributed_body_with_cap(c.bytes, read::kAttributedBodyCap), c.text) << c.what;
  }
  EXPECT_EQ(read::decode_attributed_body_with_cap(kHelloArchive, kHelloArchive.size() - 1), std::nullopt);
  EXPECT_EQ(read::hex_decode("48656c6C6f"), "Hello");
  EXPECT_EQ(read::hex_decode("486"), std::nullopt);
  EXPECT_EQ(read::hex_decode("zz"), std::nullopt);
  EXPECT_EQ(read::resolve_conversation_body(hex_of(kHelloArchive), "column"), std::string("Hello"));
  EXPECT_EQ(read::resolve_conversation_body("486", "column"), std::string("column"));
  EXPECT_EQ(read::resolve_conversation_body(std::string(read::kAttributedBodyHexCap + 2, 'A'), "column"),
            std::string("column"));
  EXPECT_EQ(read::resolve_conversation_body(std::nullopt, ""), std::nullopt);
  EXPECT_EQ(*read::apple_ns_to_rfc3339(250'000'000), "2001-01-01T00:00:00.250Z");
}

}  // namespace messages_read_test
