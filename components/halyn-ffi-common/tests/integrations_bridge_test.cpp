// The personal-data bridges as Python receives them: first over a backend
// table of the test's own (what reaches the backend, the order of the
// argument checks, the error object of each kind, keys in byte order), then
// over the real backends on a Linux machine without the macOS tools.
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "bridge_result_text.hpp"

#include "halyn/core/json_codec.hpp"
#include "halyn/ffi_common/integrations.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace integrations_bridge_test {

namespace bridge = halyn_ffi_common::integrations;
using halyn_integrations::IntegrationErrc;
using halyn_integrations::IntegrationResult;
using halyn_testing::ScopedEnv;
using halyn_testing::ScratchDir;

std::string text_of(const auto& result) { return halyn_ffi_common::testing::json_text_of(result); }

std::string since_text(const std::optional<halyn_core::DateTime>& since) {
  return since ? since->to_string() : "none";
}

// A table whose every entry writes what it was called with into `calls` and
// answers an available, empty record, or `failure` when one is set.
struct RecordingBackends {
  std::vector<std::string> calls;
  std::optional<halyn_integrations::IntegrationError> failure;
  bridge::Backends table;

  template <class T>
  IntegrationResult<T> reply(std::string call) {
    calls.push_back(std::move(call));
    if (failure) return std::unexpected(*failure);
    T record{};
    if constexpr (std::is_base_of_v<halyn_integrations::Availability, T>) {
      record.available = true;
      record.backend = "fake";
    }
    return record;
  }

  RecordingBackends() {
    namespace mail = halyn_integrations::mail;
    namespace messages = halyn_integrations::messages;
    namespace calendar = halyn_integrations::calendar;
    namespace contacts = halyn_integrations::contacts;
    namespace apple = halyn_integrations::apple;
    auto ids = [](const std::optional<std::vector<std::string>>& v) {
      return v ? fmt::format("[{}]", fmt::join(*v, ",")) : std::string("none");
    };
    table.mail_accounts = [this] { return reply<mail::AccountListing>("mail_accounts"); };
    table.mail_inbox = [this, ids](auto v) { return reply<mail::InboxListing>("mail_inbox " + ids(v)); };
    table.mail_mailboxes = [this, ids](auto v) { return reply<mail::MailboxListing>("mail_mailboxes " + ids(v)); };
    table.mail_messages = [this](mail::MessageQuery q) {
      return reply<mail::MessageListing>(fmt::format("mail_messages [{}] {} {} {} {}", fmt::join(q.account_ids, ","),
                                                     q.mailbox.value_or("none"), since_text(q.since), q.limit,
                                                     q.include_body));
    };
    table.mail_message_body = [this](std::string id) { return reply<mail::MessageBodyResult>("mail_message_body " + id); };
    table.mail_send = [this](mail::SendRequest r) {
      return reply<mail::SendResult>(fmt::format("mail_send {} [{}] {}", r.account_id, fmt::join(r.to, ","), r.subject));
    };
    table.messages_services = [this] { return reply<messages::ServiceListing>("messages_services"); };
    table.messages_chats = [this](std::uint64_t n) { return reply<messages::ChatListing>(fmt::format("messages_chats {}", n)); };
    table.messages_read = [this](std::vector<std::string> chats, std::optional<halyn_core::DateTime> since,
                                 std::uint64_t limit, bool body) {
      return reply<messages::MessageReadListing>(
          fmt::format("messages_read [{}] {} {} {}", fmt::join(chats, ","), since_text(since), limit, body));
    };
    table.messages_send = [this](messages::SendRequest r) {
      return reply<messages::SendResult>(
          fmt::format("messages_send {} {} {}", r.recipient, r.body, r.service_id.value_or("none")));
    };
    table.calendar_list = [this] { return reply<calendar::CalendarListing>("calendar_list"); };
    table.calendar_events = [this](halyn_core::DateTime s, halyn_core::DateTime e, std::vector<std::string> v) {
      return reply<calendar::EventListing>(
          fmt::format("calendar_events {} {} [{}]", s.to_string(), e.to_string(), fmt::join(v, ",")));
    };
    table.calendar_create_event = [this](calendar::EventCreateInput in) {
      return reply<calendar::EventMutationResult>(fmt::format("calendar_create_event {} {}", in.calendar_id, in.title));
    };
    table.calendar_update_event = [this](calendar::EventUpdateInput in) {
      return reply<calendar::EventMutationResult>(
          fmt::format("calendar_update_event {} {}", in.event_id, in.title.value_or("none")));
    };
    table.calendar_delete_event = [this](std::string id) {
      return reply<calendar::EventMutationResult>("calendar_delete_event " + id);
    };
    table.contacts_list = [this](std::string q, std::uint64_t n, std::vector<std::string> v) {
      return reply<contacts::ContactListing>(fmt::format("contacts_list {} {} [{}]", q, n, fmt::join(v, ",")));
    };
    table.contacts_containers = [this] { return reply<contacts::ContainerListing>("contacts_containers"); };
    table.notes_accounts = [this] { return reply<apple::NotesAccountListing>("notes_accounts"); };
    table.notes_find = [this](std::string q, std::uint64_t n) {
      return reply<apple::NotesListing>(fmt::format("notes_find {} {}", q, n));
    };
    table.reminders_lists = [this] { return reply<apple::ReminderListListing>("reminders_lists"); };
    table.reminders_items = [this](std::uint64_t n) {
      return reply<apple::ReminderItemListing>(fmt::format("reminders_items {}", n));
    };
    table.photos_albums = [this] { return reply<apple::PhotoAlbumListing>("photos_albums"); };
    table.bookmarks_list = [this](std::uint64_t n) {
      return reply<apple::BookmarkListing>(fmt::format("bookmarks_list {}", n));
    };
    table.files_locations = [this] { return reply<apple::FileLocationListing>("files_locations"); };
    table.keychain_status = [this] { return reply<apple::KeychainStatus>("keychain_status"); };
  }
};

halyn_core::DateTime at(std::string_view text) { return *halyn_core::DateTime::parse(text); }

struct Call {
  std::string name;
  std::function<bridge::Outcome(const bridge::Backends&)> run;
  // What the backend received, or "" when it must not be called.
  std::string reached;
  // The answer's text, when it is not the default "available" listing.
  std::string answer = "";
};

// One row per operation: its arguments reach the backend unchanged.
TEST(IntegrationBridges, EveryOperationPassesItsArgumentsToOneBackendCall) {
  const Call cases[] = {
      {"mail_accounts", [](auto& b) { return bridge::mail_accounts(b); }, "mail_accounts"},
      {"mail_inbox", [](auto& b) { return bridge::mail_inbox(std::nullopt, b); }, "mail_inbox none"},
      {"mail_inbox ids", [](auto& b) { return bridge::mail_inbox(std::vector<std::string>{"a", "b"}, b); },
       "mail_inbox [a,b]"},
      {"mail_mailboxes", [](auto& b) { return bridge::mail_mailboxes(std::vector<std::string>{}, b); },
       "mail_mailboxes []"},
      {"mail_messages {}", [](auto& b) { return bridge::mail_messages("{}", b); }, "mail_messages [] none none 50 false"},
      {"mail_messages full",
       [](auto& b) {
         return bridge::mail_messages(
             R"({"account_ids":["x"],"mailbox":"Sent","since":"2024-03-09T10:00:00+02:00","limit":500,"include_body":true})",
             b);
       },
       "mail_messages [x] Sent 2024-03-09T08:00:00Z 500 true"},
      {"mail_message_body", [](auto& b) { return bridge::mail_message_body("mailapp:a:b", b); },
       "mail_message_body mailapp:a:b"},
      {"mail_send",
       [](auto& b) { return bridge::mail_send(R"({"account_id":"A","to":["t@x"],"subject":"S","body":"B"})", b); },
       "mail_send A [t@x] S"},
      {"messages_services", [](auto& b) { return bridge::messages_services(b); }, "messages_services"},
      {"messages_chats", [](auto& b) { return bridge::messages_chats(7, b); }, "messages_chats 7"},
      {"messages_read {}", [](auto& b) { return bridge::messages_read("{}", b); }, "messages_read [] none 50 false"},
      {"messages_read null since", [](auto& b) { return bridge::messages_read(R"({"since":null})", b); },
       "messages_read [] none 50 false"},
      {"messages_read full",
       [](auto& b) {
         return bridge::messages_read(
             R"({"chat_ids":["c1","c2"],"since":"2024-03-09T10:00:00+02:00","limit":500,"include_body":true,"x":1})", b);
       },
       "messages_read [c1,c2] 2024-03-09T08:00:00Z 500 true"},
      {"messages_send", [](auto& b) { return bridge::messages_send(R"({"recipient":"r","body":"hi"})", b); },
       "messages_send r hi none"},
      {"calendar_list", [](auto& b) { return bridge::calendar_list(b); }, "calendar_list"},
      {"calendar_events",
       [](auto& b) {
         return bridge::calendar_events(at("2024-03-01T00:00:00Z"), at("2024-03-02T00:00:00Z"), std::nullopt, b);
       },
       "calendar_events 2024-03-01T00:00:00Z 2024-03-02T00:00:00Z []"},
      {"calendar_create_event",
       [](auto& b) {
         return bridge::calendar_create_event(
             R"({"calendar_id":"C","title":"T","start":"2024-03-01T09:00:00Z","end":"2024-03-01T10:00:00Z","all_day":false})",
             b);
       },
       "calendar_create_event C T"},
      {"calendar_update_event", [](auto& b) { return bridge::calendar_update_event(R"({"event_id":"E"})", b); },
       "calendar_update_event E none"},
      {"calendar_delete_event", [](auto& b) { return bridge::calendar_delete_event("E", b); },
       "calendar_delete_event E"},
      {"contacts_list",
       [](auto& b) { return bridge::contacts_list("ann", 5, std::vector<std::string>{"k"}, b); },
       "contacts_list ann 5 [k]"},
      {"contacts_containers", [](auto& b) { return bridge::contacts_containers(b); }, "contacts_containers"},
      {"notes_accounts", [](auto& b) { return bridge::notes_accounts(b); }, "notes_accounts"},
      {"notes_find", [](auto& b) { return bridge::notes_find("q", 3, b); }, "notes_find q 3"},
      {"reminders_lists", [](auto& b) { return bridge::reminders_lists(b); }, "reminders_lists"},
      {"reminders_items", [](auto& b) { return bridge::reminders_items(4, b); }, "reminders_items 4"},
      {"photos_albums", [](auto& b) { return bridge::photos_albums(b); }, "photos_albums"},
      {"bookmarks_list", [](auto& b) { return bridge::bookmarks_list(100, b); }, "bookmarks_list 100"},
      {"files_locations", [](auto& b) { return bridge::files_locations(b); }, "files_locations"},
      {"keychain_status", [](auto& b) { return bridge::keychain_status(b); }, "keychain_status"},
  };
  for (const auto& c : cases) {
    RecordingBackends backends;
    auto result = c.run(backends.table);
    EXPECT_TRUE(result.has_value()) << c.name << ": " << text_of(result);
    EXPECT_EQ(backends.calls, std::vector<std::string>{c.reached}) << c.name;
  }
}

// The argument checks, in their order; the backend is never reached.
TEST(IntegrationBridges, RefusesBadArgumentsBeforeTheBackend) {
  const Call cases[] = {
      {"since empty", [](auto& b) { return bridge::messages_read(R"({"since":""})", b); }, "",
       R"(error: {"code":"parse","message":"parse MessagesReadQuery.since: premature end of input"})"},
      {"since bad", [](auto& b) { return bridge::messages_read(R"({"since":"bad"})", b); }, "",
       R"(error: {"code":"parse","message":"parse MessagesReadQuery.since: input contains invalid characters"})"},
      // A date-time without its offset is no RFC 3339 text, however plain.
      {"since without offset", [](auto& b) { return bridge::messages_read(R"({"since":"2024-03-09T10:00:00"})", b); }, "",
       R"(error: {"code":"parse","message":"parse MessagesReadQuery.since: premature end of input"})"},
      {"since with a zone name", [](auto& b) { return bridge::messages_read(R"({"since":"2024-03-09 10:00:00 UTC"})", b); }, "",
       R"(error: {"code":"parse","message":"parse MessagesReadQuery.since: input contains invalid characters"})"},
      {"read 501", [](auto& b) { return bridge::messages_read(R"({"limit":501})", b); }, "",
       "error: invalid params: messages.read limit must not exceed 500"},
      {"read 501 and bad since", [](auto& b) { return bridge::messages_read(R"({"limit":501,"since":"bad"})", b); }, "",
       "error: invalid params: messages.read limit must not exceed 500"},
      {"mail 501", [](auto& b) { return bridge::mail_messages(R"({"limit":501})", b); }, "",
       "error: invalid params: mail.messages limit must not exceed 500"},
      {"read not an object", [](auto& b) { return bridge::messages_read("[]", b); }, "",
       R"(error: {"code":"parse","message":"parse MessagesReadQuery: invalid type: sequence, expected struct MessagesReadQuery at line 1 column 0"})"},
      {"read doubled key", [](auto& b) { return bridge::messages_read(R"({"limit":1,"limit":2})", b); }, "",
       R"(error: {"code":"parse","message":"parse MessagesReadQuery: duplicate field `limit` at line 1 column 18"})"},
      {"mail_send not JSON", [](auto& b) { return bridge::mail_send("x", b); }, "",
       R"(error: {"code":"parse","message":"parse SendRequest: expected value at line 1 column 1"})"},
      {"messages_send array", [](auto& b) { return bridge::messages_send("[]", b); }, "",
       R"(error: {"code":"parse","message":"parse Messages SendRequest: invalid length 0, expected struct SendRequest with 3 elements at line 1 column 2"})"},
      {"mail_messages bad", [](auto& b) { return bridge::mail_messages(R"({"limit":-1})", b); }, "",
       R"(error: {"code":"parse","message":"parse MessageQuery: invalid value: integer `-1`, expected u64 at line 1 column 11"})"},
      {"create bad", [](auto& b) { return bridge::calendar_create_event("{}", b); }, "",
       R"(error: {"code":"parse","message":"parse EventCreateInput: missing field `calendar_id` at line 1 column 2"})"},
      {"update bad", [](auto& b) { return bridge::calendar_update_event("{}", b); }, "",
       R"(error: {"code":"parse","message":"parse EventUpdateInput: missing field `event_id` at line 1 column 2"})"},
  };
  for (const auto& c : cases) {
    RecordingBackends backends;
    EXPECT_EQ(text_of(c.run(backends.table)), c.answer) << c.name;
    EXPECT_TRUE(backends.calls.empty()) << c.name;
  }
}

TEST(IntegrationBridges, BackendErrorsBecomeTheErrorObjectOfTheirKind) {
  struct Case {
    IntegrationErrc kind;
    const char* expected;
  };
  const Case cases[] = {
      {IntegrationErrc::unavailable, R"(error: {"code":"unavailable","message":"backend not available: x"})"},
      {IntegrationErrc::backend, R"(error: {"code":"backend","message":"integration backend error: x"})"},
      {IntegrationErrc::not_implemented, R"(error: {"code":"not_implemented","message":"not yet implemented: x"})"},
  };
  for (const auto& c : cases) {
    RecordingBackends backends;
    backends.failure = halyn_core::make_error(c.kind, "x");
    EXPECT_EQ(text_of(bridge::keychain_status(backends.table)), c.expected);
    EXPECT_EQ(text_of(bridge::messages_read("{}", backends.table)), c.expected);
  }
  EXPECT_EQ(bridge::parse_err("a \"q\""), R"({"code":"parse","message":"a \"q\""})");
  EXPECT_EQ(bridge::val_err("w"), R"({"code":"backend","message":"w"})");
}

TEST(IntegrationBridges, ListingKeysReachPythonInByteOrder) {
  bridge::Backends table;
  table.bookmarks_list = [](std::uint64_t) {
    halyn_integrations::apple::BookmarkListing listing;
    listing.available = true;
    listing.backend = "safari_bookmarks";
    listing.bookmarks.push_back({"T", "https://e.x/", "safari"});
    return IntegrationResult<halyn_integrations::apple::BookmarkListing>(listing);
  };
  EXPECT_EQ(text_of(bridge::bookmarks_list(1, table)),
            R"({"available":true,"backend":"safari_bookmarks","bookmarks":[{"source":"safari","title":"T",)"
            R"("url":"https://e.x/"}],"reason":null})");
}

// The production table on Linux, with none of the macOS tools and no test
// doubles: each source says why it cannot answer.
TEST(IntegrationBridges, RealBackendsOnPlainLinuxSayWhyTheyCannotAnswer) {
  ScratchDir home;
  ScopedEnv home_env("HOME", home.path().string());
  ScratchDir helpers;
  ScopedEnv helper_dir("HALYN_NATIVE_HELPER_DIR", helpers.path().string());
  std::vector<std::unique_ptr<ScopedEnv>> cleared;
  for (const char* tool : {"HALYN_TEST_OSASCRIPT_TOOL", "HALYN_TEST_SQLITE3_TOOL", "HALYN_TEST_SWIFTC_TOOL",
                           "HALYN_TEST_CODESIGN_TOOL", "HALYN_TEST_SWIFT_TOOL", "HALYN_TEST_PLUTIL_TOOL"}) {
    cleared.push_back(std::make_unique<ScopedEnv>(tool, nullptr));
  }
  const std::string osascript = "integration backend error: osascript: No such file or directory (os error 2)";
  EXPECT_EQ(text_of(bridge::mail_accounts()), fmt::format(R"(error: {{"code":"backend","message":"{}"}})", osascript));
  EXPECT_EQ(text_of(bridge::notes_accounts()),
            fmt::format(R"({{"accounts":[],"available":false,"backend":"notes_app","reason":"{}"}})", osascript));
  EXPECT_EQ(text_of(bridge::calendar_list()),
            R"x(error: {"code":"backend","message":"integration backend error: swiftc: No such file or directory (os error 2)"})x");
  auto history = bridge::messages_read("{}");
  ASSERT_TRUE(history.has_value()) << text_of(history);
  EXPECT_EQ((*history)["available"], false);
  EXPECT_EQ((*history)["backend"], "messages_chat_db");
  EXPECT_TRUE(
      (*history)["reason"].get<std::string>().starts_with("integration backend error: inbound sqlite failed: "))
      << text_of(history);
  EXPECT_EQ(text_of(bridge::bookmarks_list(10)),
            R"x(error: {"code":"backend","message":"integration backend error: bookmarks plutil: No such file or directory (os error 2)"})x");
}

}  // namespace integrations_bridge_test
