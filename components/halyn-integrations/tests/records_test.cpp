// The integration records read from tool replies and from Python's JSON, and
// written for Python (sorted keys) and for helpers and scripts (declared
// order). Each row is a text read as one record type and what comes of it:
// the text written back, or the reading fault with its place.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "halyn/core/json_codec.hpp"
#include "halyn/integrations/apple/records.hpp"
#include "halyn/integrations/availability.hpp"
#include "halyn/integrations/calendar/records.hpp"
#include "halyn/integrations/contacts/records.hpp"
#include "halyn/integrations/integration_error.hpp"
#include "halyn/integrations/mail/backend_records.hpp"
#include "halyn/integrations/mail/records.hpp"
#include "halyn/integrations/messages/records.hpp"
#include "halyn/testing/record_reading.hpp"

namespace records_test {

namespace json = halyn_core::json;
namespace apple = halyn_integrations::apple;
namespace calendar = halyn_integrations::calendar;
namespace contacts = halyn_integrations::contacts;
namespace mail = halyn_integrations::mail;
namespace messages = halyn_integrations::messages;
using halyn_integrations::Availability;

// What Python receives: the record as a value, written with sorted keys.
template <class T>
std::string python_text(const T& record) {
  return json::write(json::to_value(record));
}

// What a helper or script receives: compact, in declared order.
template <class T>
std::string helper_text(const T& record) {
  return json::write(record);
}

using Outcome = std::function<std::string(std::string_view)>;

// Reads the text as T, then writes it back for Python.
template <class T>
Outcome for_python() {
  return [](std::string_view text) {
    auto r = json::read<T>(text);
    return r ? python_text(*r) : r.error().message;
  };
}

// Reads the text as T, then writes it back for a helper.
template <class T>
Outcome for_helper() {
  return [](std::string_view text) {
    auto r = json::read<T>(text);
    return r ? helper_text(*r) : r.error().message;
  };
}

struct Case {
  std::string name;
  Outcome outcome;
  std::string text;
  std::string expected;
};

void expect_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(c.outcome(c.text), c.expected) << c.name << ": " << c.text;
}

TEST(AvailabilityRecord, ReadsTheTripleAndWritesAllThreeKeys) {
  expect_cases({
      {"reason absent", for_python<Availability>(), R"({"available":false,"backend":"mail_app"})",
       R"({"available":false,"backend":"mail_app","reason":null})"},
      {"reason null", for_helper<Availability>(), R"({"reason":null,"backend":"mail_app","available":true})",
       R"({"available":true,"backend":"mail_app","reason":null})"},
      {"no available", for_python<Availability>(), R"({"backend":"mail_app","reason":null})",
       "missing field `available` at line 1 column 36"},
      {"no backend", for_python<Availability>(), R"({"available":true})",
       "missing field `backend` at line 1 column 18"},
      {"reason twice", for_python<Availability>(), R"({"available":false,"backend":"b","reason":null,"reason":"x"})",
       "duplicate field `reason` at line 1 column 55"},
      {"available quoted", for_python<Availability>(), R"({"available":"true","backend":"b"})",
       "invalid type: string \"true\", expected a boolean at line 1 column 19"},
      {"array", for_python<Availability>(), R"([false,"b",null])",
       "invalid type: sequence, expected struct Availability at line 1 column 0"},
  });
  EXPECT_EQ(python_text(Availability::pending("macos_files", "No standard macOS file locations found.")),
            R"({"available":false,"backend":"macos_files","reason":"No standard macOS file locations found."})");
}

TEST(IntegrationErrorTable, DisplaysCodesAndClasses) {
  using halyn_core::FailureClass;
  using halyn_integrations::IntegrationErrc;
  struct Row {
    IntegrationErrc kind;
    std::string message;
    std::string_view code;
    FailureClass failure;
  };
  const Row rows[] = {
      {IntegrationErrc::unavailable, "backend not available: Mail is not installed", "unavailable",
       FailureClass::unavailable},
      {IntegrationErrc::backend, "integration backend error: osascript failed:  spaced \"quoted\" ", "backend",
       FailureClass::internal},
      {IntegrationErrc::not_implemented, "not yet implemented: calendar on Linux", "not_implemented",
       FailureClass::invalid_input},
  };
  const std::string_view texts[] = {"Mail is not installed", "osascript failed:  spaced \"quoted\" ",
                                    "calendar on Linux"};
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    auto error = halyn_core::make_error(rows[i].kind, texts[i]);
    EXPECT_EQ(error.message, rows[i].message);
    EXPECT_EQ(halyn_integrations::error_code(rows[i].kind), rows[i].code);
    EXPECT_EQ(error.failure_class(), rows[i].failure);
  }
}

// What the Mail script prints when Mail cannot be opened or the mode is
// unknown: every listing's member at once.
constexpr std::string_view kMailCatchAll =
    R"({"available":false,"backend":"mail_app","reason":"unknown mail mode","accounts":[],"summaries":[],)"
    R"("mailboxes":[],"messages":[],"content_type":"text","body":null,"truncated":false,"sent":false,)"
    R"("message_id":null})";

TEST(MailRecords, TheCatchAllFailureReadsAsEveryBackendRecord) {
  const std::string head = R"({"available":false,"backend":"mail_app",)";
  const std::string reason = R"("reason":"unknown mail mode")";
  const std::string all(kMailCatchAll);
  expect_cases({
      {"accounts", for_python<mail::AccountListing>(), all, R"({"accounts":[],)" + head.substr(1) + reason + "}"},
      {"inbox", for_python<mail::InboxListing>(), all, head + reason + R"(,"summaries":[]})"},
      {"send", for_python<mail::SendResult>(), all, head + R"("message_id":null,)" + reason + R"(,"sent":false})"},
      {"mailboxes", for_python<mail::MailboxListing>(), all, head + R"("mailboxes":[],)" + reason + "}"},
      {"indexed", for_python<mail::backend::IndexedMailboxListing>(), all, head + R"("mailboxes":[],)" + reason + "}"},
      {"raw messages", for_python<mail::backend::RawMessageListing>(), all,
       head + R"("messages":[],)" + reason + "}"},
      {"raw body", for_python<mail::backend::RawBodyResult>(), all,
       head + R"("body":null,"content_type":"text",)" + reason + R"(,"truncated":false})"},
  });
}

TEST(MailRecords, ListingsReportTheirOwnMissingKeyFirst) {
  expect_cases({
      {"mailboxes may be absent", for_python<mail::MailboxListing>(), R"({"available":true,"backend":"mail_app"})",
       R"({"available":true,"backend":"mail_app","mailboxes":[],"reason":null})"},
      {"accounts may not", for_python<mail::AccountListing>(), R"({"available":true,"backend":"mail_app"})",
       "missing field `accounts` at line 1 column 39"},
      {"accounts before available", for_python<mail::AccountListing>(), R"({"backend":"mail_app"})",
       "missing field `accounts` at line 1 column 22"},
      {"summaries", for_python<mail::InboxListing>(), R"({})", "missing field `summaries` at line 1 column 2"},
      {"sent", for_python<mail::SendResult>(), R"({"available":true,"backend":"mail_app","message_id":"m1"})",
       "missing field `sent` at line 1 column 57"},
      {"available after the list", for_python<mail::AccountListing>(), R"({"accounts":[],"backend":"mail_app"})",
       "missing field `available` at line 1 column 36"},
      {"array", for_python<mail::AccountListing>(), R"([true,"mail_app",null,[]])",
       "invalid type: sequence, expected struct AccountListing at line 1 column 0"},
      {"text", for_python<mail::backend::IndexedMailboxListing>(), R"("mailboxes")",
       "invalid type: string \"mailboxes\", expected struct IndexedMailboxListing at line 1 column 11"},
  });
}

TEST(MailRecords, RepliesReadWholeAndCountsAreU32) {
  const std::string box = R"({"account_id":"a","name":"INBOX","full_name":"INBOX","unread":%s,"total":7})";
  const auto listing = [&](std::string_view unread) {
    std::string element = box;
    element.replace(element.find("%s"), 2, unread);
    return R"({"available":true,"backend":"mailboxes_fast","mailboxes":[)" + element + "]}";
  };
  expect_cases({
      {"trailing line feed", for_python<mail::MailboxListing>(), listing("0") + "\n",
       R"({"available":true,"backend":"mailboxes_fast","mailboxes":[{"account_id":"a","full_name":"INBOX",)"
       R"("name":"INBOX","total":7,"unread":0}],"reason":null})"},
      {"second object", for_python<mail::MailboxListing>(), listing("0") + "\n{}",
       "trailing characters at line 2 column 1"},
      {"largest u32", for_python<mail::backend::IndexedMailboxListing>(), listing("4294967295"),
       R"({"available":true,"backend":"mailboxes_fast","mailboxes":[{"account_address":"","account_id":"a",)"
       R"("full_name":"INBOX","name":"INBOX","total":7,"unread":4294967295}],"reason":null})"},
      {"above u32", for_python<mail::MailboxListing>(), listing("4294967296"),
       "invalid value: integer `4294967296`, expected u32 at line 1 column 130"},
      {"negative", for_python<mail::MailboxListing>(), listing("-1"),
       "invalid value: integer `-1`, expected u32 at line 1 column 122"},
      {"fraction", for_python<mail::MailboxListing>(), listing("1.5"),
       "invalid type: floating point `1.5`, expected u32 at line 1 column 123"},
      {"exponent", for_python<mail::MailboxListing>(), listing("1e2"),
       "invalid type: floating point `100.0`, expected u32 at line 1 column 123"},
      {"indexed element as array", for_python<mail::backend::IndexedMailboxListing>(),
       R"({"available":true,"backend":"mail_app","mailboxes":[["a","INBOX","INBOX",0,7]]})",
       "invalid type: sequence, expected struct IndexedMailbox at line 1 column 52"},
      {"indexed element without name", for_python<mail::backend::IndexedMailboxListing>(),
       R"({"available":true,"backend":"mail_app","mailboxes":[{"account_id":"a","full_name":"x","unread":0,"total":0}]})",
       "missing field `name` at line 1 column 107"},
      {"raw message from nothing", for_python<mail::backend::RawMessageListing>(),
       R"({"available":true,"backend":"mail_app","messages":[{}]})",
       R"({"available":true,"backend":"mail_app","messages":[{"account_id":"","body":null,"date_received":null,)"
       R"("local_id":"","mailbox":"","message_id":null,"preview":null,"read":false,"recipients":[],)"
       R"("sender":null,"subject":null}],"reason":null})"},
      {"raw message date with offset", for_python<mail::backend::RawMessageListing>(),
       R"({"available":true,"backend":"mail_app","messages":[{"date_received":"2024-01-02T05:04:05.120+02:00"}]})",
       R"({"available":true,"backend":"mail_app","messages":[{"account_id":"","body":null,)"
       R"("date_received":"2024-01-02T03:04:05.120Z","local_id":"","mailbox":"","message_id":null,"preview":null,)"
       R"("read":false,"recipients":[],"sender":null,"subject":null}],"reason":null})"},
  });
}

TEST(MailRecords, SendRequestReadsObjectOrArrayAndIsWrittenWhole) {
  const std::string written =
      R"({"account_id":"acct","to":["a@example.com"],"cc":[],"bcc":[],"subject":"Hi","body":"Text","draft_only":false})";
  expect_cases({
      {"four keys", for_helper<mail::SendRequest>(),
       R"({"body":"Text","subject":"Hi","to":["a@example.com"],"account_id":"acct"})", written},
      {"array of six", for_helper<mail::SendRequest>(), R"(["acct",["a@example.com"],[],[],"Hi","Text"])", written},
      {"array of one", for_helper<mail::SendRequest>(), R"(["acct"])",
       "invalid length 1, expected struct SendRequest with 7 elements at line 1 column 8"},
      {"to as a string", for_helper<mail::SendRequest>(),
       R"({"account_id":"acct","to":"a@example.com","subject":"Hi","body":"Text"})",
       "invalid type: string \"a@example.com\", expected a sequence at line 1 column 41"},
      {"without to", for_helper<mail::SendRequest>(), R"({"account_id":"acct","subject":"Hi","body":"Text"})",
       "missing field `to` at line 1 column 50"},
      {"account twice", for_helper<mail::SendRequest>(), R"({"account_id":"a","account_id":"b"})",
       "duplicate field `account_id` at line 1 column 30"},
      {"unknown key skipped", for_helper<mail::SendRequest>(),
       R"({"account_id":"acct","to":["a@example.com"],"x":{"y":[1]},"subject":"Hi","body":"Text"})", written},
      {"cc null", for_helper<mail::SendRequest>(),
       R"({"account_id":"acct","to":[],"cc":null,"subject":"Hi","body":"Text"})",
       "invalid type: null, expected a sequence at line 1 column 38"},
      {"number", for_helper<mail::SendRequest>(), "7",
       "invalid type: integer `7`, expected struct SendRequest at line 1 column 1"},
  });
}

TEST(MailRecords, MessageQueryDefaultsAndBounds) {
  const std::string defaults = R"({"account_ids":[],"mailbox":null,"limit":50,"since":null,"include_body":false})";
  expect_cases({
      {"empty object", for_helper<mail::MessageQuery>(), "{}", defaults},
      {"empty array", for_helper<mail::MessageQuery>(), "[]", defaults},
      {"negative limit", for_helper<mail::MessageQuery>(), R"({"limit":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 11"},
      {"null limit", for_helper<mail::MessageQuery>(), R"({"limit":null})",
       "invalid type: null, expected u64 at line 1 column 13"},
      {"since with offset", for_helper<mail::MessageQuery>(),
       R"({"since":"2024-01-02T03:04:05+02:00","mailbox":"Archive","limit":3})",
       R"({"account_ids":[],"mailbox":"Archive","limit":3,"since":"2024-01-02T01:04:05Z","include_body":false})"},
      {"since without offset", for_helper<mail::MessageQuery>(), R"({"since":"2024-01-02T03:04:05"})",
       "premature end of input at line 1 column 30"},
      {"since null", for_helper<mail::MessageQuery>(), R"({"since":null,"mailbox":null})", defaults},
  });
}

TEST(MailRecords, MessageSummaryDatesCarryTheFewestFractionDigits) {
  const auto summary_at = [](std::string_view at) {
    mail::MessageSummary m;
    m.id = "mailapp:YQ:MQ";
    m.account_id = "a";
    m.mailbox = "INBOX";
    m.date_received = *halyn_core::DateTime::parse(at);
    return python_text(m);
  };
  const auto expected = [](std::string_view written) {
    return fmt::format(R"({{"account_id":"a","body":null,"date_received":"{}","id":"mailapp:YQ:MQ",)"
                       R"("mailbox":"INBOX","message_id":null,"preview":null,"read":false,"recipients":[],)"
                       R"("sender":null,"subject":null}})",
                       written);
  };
  EXPECT_EQ(summary_at("2024-01-02T03:04:05.000Z"), expected("2024-01-02T03:04:05Z"));
  EXPECT_EQ(summary_at("2024-01-02T03:04:05.120Z"), expected("2024-01-02T03:04:05.120Z"));
  EXPECT_EQ(summary_at("2024-01-02T03:04:05.123456Z"), expected("2024-01-02T03:04:05.123456Z"));

  mail::MessageBodyResult body;
  static_cast<Availability&>(body) = Availability{true, "mail_app", std::nullopt};
  body.id = "mailapp:YQ:MQ";
  body.content_type = "text";
  EXPECT_EQ(python_text(body),
            R"({"available":true,"backend":"mail_app","body":null,"content_type":"text","id":"mailapp:YQ:MQ",)"
            R"("reason":null,"truncated":false})");
}

TEST(AppleRecords, ListingsNeedTheirListAndElementsTheirMembers) {
  expect_cases({
      {"notes without reason", for_python<apple::NotesListing>(), R"({"available":true,"backend":"notes_app","notes":[]})",
       R"({"available":true,"backend":"notes_app","notes":[],"reason":null})"},
      {"albums missing though unavailable", for_python<apple::PhotoAlbumListing>(),
       R"({"available":false,"backend":"photos_app","reason":"Photos is not running"})",
       "missing field `albums` at line 1 column 75"},
      {"count null", for_python<apple::PhotoAlbumListing>(),
       R"({"available":true,"backend":"photos_app","albums":[{"id":"1","name":"Trips","count":null,"extra":1}]})",
       R"({"albums":[{"count":null,"id":"1","name":"Trips"}],"available":true,"backend":"photos_app","reason":null})"},
      {"count -1", for_python<apple::PhotoAlbumListing>(),
       R"({"available":true,"backend":"photos_app","albums":[{"id":"1","name":"Trips","count":-1}]})",
       "invalid value: integer `-1`, expected u32 at line 1 column 86"},
      {"count 4294967296", for_python<apple::PhotoAlbumListing>(),
       R"({"available":true,"backend":"photos_app","albums":[{"id":"1","name":"Trips","count":4294967296}]})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 94"},
      {"reminder without completed", for_python<apple::ReminderItemListing>(),
       R"({"available":true,"backend":"reminders_app","reminders":[{"id":"r","name":"Call","completed":false},)"
       R"({"id":"s","name":"Pay","due":null}]})",
       "missing field `completed` at line 1 column 134"},
      {"reminder due absent", for_python<apple::ReminderItemListing>(),
       R"({"available":true,"backend":"reminders_app","reminders":[{"id":"r","name":"Call","completed":false}]})",
       R"({"available":true,"backend":"reminders_app","reason":null,"reminders":[{"completed":false,"due":null,)"
       R"("id":"r","list":null,"name":"Call"}]})"},
      {"account without name", for_python<apple::NotesAccountListing>(),
       R"({"accounts":[{"id":"x"}],"available":true,"backend":"notes_app"})",
       "missing field `name` at line 1 column 23"},
      {"lists", for_python<apple::ReminderListListing>(), R"({"available":true,"backend":"reminders_app"})",
       "missing field `lists` at line 1 column 44"},
      {"extra key dropped", for_python<apple::NotesAccountListing>(),
       R"({"accounts":[],"available":true,"backend":"notes_app","version":3})",
       R"({"accounts":[],"available":true,"backend":"notes_app","reason":null})"},
  });
}

TEST(AppleRecords, BuiltListingsAreWrittenWhole) {
  apple::KeychainStatus keychain;
  static_cast<Availability&>(keychain) = Availability{true, "keychain", std::nullopt};
  EXPECT_EQ(python_text(keychain), R"({"available":true,"backend":"keychain","reason":null})");

  apple::BookmarkListing bookmarks;
  static_cast<Availability&>(bookmarks) = Availability{true, "safari_bookmarks", std::nullopt};
  bookmarks.bookmarks = {{"Example", "https://example.com/", "safari"}, {"No link", std::nullopt, "safari"}};
  EXPECT_EQ(python_text(bookmarks),
            R"({"available":true,"backend":"safari_bookmarks","bookmarks":[{"source":"safari","title":"Example",)"
            R"("url":"https://example.com/"},{"source":"safari","title":"No link","url":null}],"reason":null})");

  apple::FileLocationListing files;
  static_cast<Availability&>(files) = Availability::pending("macos_files", "No standard macOS file locations found.");
  files.locations = {{"icloud_drive", "iCloud Drive", "/Users/u/Library/Mobile Documents/com~apple~CloudDocs", false}};
  EXPECT_EQ(python_text(files),
            R"({"available":false,"backend":"macos_files","locations":[{"exists":false,"id":"icloud_drive",)"
            R"("name":"iCloud Drive","path":"/Users/u/Library/Mobile Documents/com~apple~CloudDocs"}],)"
            R"("reason":"No standard macOS file locations found."})");
}

constexpr std::string_view kEvent =
    R"({"id":"e1","calendar_id":"c1","title":"Standup","start":"2025-03-01T09:00:00+01:00",)"
    R"("end":"2025-03-01T09:15:00.250+01:00"})";

TEST(CalendarRecords, EventInputsReadFromPythonAndAreWrittenForTheHelper) {
  const std::string create = R"("calendar_id":"c1","title":"Standup","start":"2025-03-01T09:00:00+01:00",)"
                             R"("end":"2025-03-01T10:00:00Z")";
  const std::string create_written = R"({"calendar_id":"c1","title":"Standup","start":"2025-03-01T08:00:00Z",)"
                                     R"("end":"2025-03-01T10:00:00Z","all_day":false,"notes":null,"location":null,)"
                                     R"("url":null})";
  expect_cases({
      {"all_day missing", for_helper<calendar::EventCreateInput>(), "{" + create + "}", create_written},
      {"all_day null", for_helper<calendar::EventCreateInput>(), "{" + create + R"(,"all_day":null})",
       "invalid type: null, expected a boolean at line 1 column 117"},
      {"start without offset", for_helper<calendar::EventCreateInput>(),
       R"({"calendar_id":"c1","title":"t","start":"2025-03-01T09:00:00","end":"2025-03-01T10:00:00Z"})",
       "premature end of input at line 1 column 61"},
      {"as an array", for_helper<calendar::EventCreateInput>(),
       R"(["c1","Standup","2025-03-01T09:00:00+01:00","2025-03-01T10:00:00Z"])", create_written},
      {"create without title", for_helper<calendar::EventCreateInput>(), R"({"calendar_id":"c1"})",
       "missing field `title` at line 1 column 20"},
      {"create as text", for_helper<calendar::EventCreateInput>(), R"("c1")",
       "invalid type: string \"c1\", expected struct EventCreateInput at line 1 column 4"},
      {"update with only the id", for_helper<calendar::EventUpdateInput>(), R"({"event_id":"e1"})",
       R"({"event_id":"e1","title":null,"start":null,"end":null,"all_day":null,"notes":null,"location":null,)"
       R"("url":null})"},
      {"update all_day null", for_helper<calendar::EventUpdateInput>(),
       R"({"event_id":"e1","all_day":null,"notes":"","start":"2025-03-01T09:00:00.5-00:30"})",
       R"({"event_id":"e1","title":null,"start":"2025-03-01T09:30:00.500Z","end":null,"all_day":null,"notes":"",)"
       R"("location":null,"url":null})"},
      {"update without id", for_helper<calendar::EventUpdateInput>(), R"({"title":"x"})",
       "missing field `event_id` at line 1 column 13"},
  });
}

TEST(CalendarRecords, EventsAndAttendeesLeaveOutWhatTheTableSays) {
  const std::string listing_head = R"({"available":true,"backend":"eventkit","events":[)";
  expect_cases({
      {"no status, no attendees", for_python<calendar::EventListing>(), listing_head + std::string(kEvent) + "]}",
       R"({"available":true,"backend":"eventkit","events":[{"all_day":false,"attendees":[],"calendar_id":"c1",)"
       R"("end":"2025-03-01T08:15:00.250Z","id":"e1","location":null,"notes":null,"start":"2025-03-01T08:00:00Z",)"
       R"("title":"Standup"}],"reason":null})"},
      {"every key, sorted", for_python<calendar::EventListing>(),
       listing_head + R"({"status":"confirmed","title":"T","notes":"n","location":"l","id":"e","start":)"
                      R"("2025-03-01T08:00:00Z","end":"2025-03-01T09:00:00Z","calendar_id":"c","all_day":true,)"
                      R"("attendees":[{"is_current_user":true,"name":"Ann","email":"ann@example.com","status":)"
                      R"("accepted","role":"chair"},{}]}]})",
       R"({"available":true,"backend":"eventkit","events":[{"all_day":true,"attendees":[{"email":"ann@example.com",)"
       R"("is_current_user":true,"name":"Ann","role":"chair","status":"accepted"},{"is_current_user":false}],)"
       R"("calendar_id":"c","end":"2025-03-01T09:00:00Z","id":"e","location":"l","notes":"n",)"
       R"("start":"2025-03-01T08:00:00Z","status":"confirmed","title":"T"}],"reason":null})"},
      {"calendars missing though unavailable", for_python<calendar::CalendarListing>(),
       R"({"available":false,"backend":"eventkit","reason":"denied"})",
       "missing field `calendars` at line 1 column 58"},
      {"calendar without writable", for_python<calendar::CalendarListing>(),
       R"({"available":true,"backend":"eventkit","calendars":[{"id":"c","title":"Home","color":"#1BADF8"}]})",
       "missing field `writable` at line 1 column 95"},
      {"calendar", for_python<calendar::CalendarListing>(),
       R"({"available":true,"backend":"eventkit","calendars":[{"id":"c","title":"Home","writable":true}]})",
       R"({"available":true,"backend":"eventkit","calendars":[{"color":null,"id":"c","source":null,"title":"Home",)"
       R"("writable":true}],"reason":null})"},
      {"delete result", for_python<calendar::EventMutationResult>(), R"({"ok":true})",
       R"({"event":null,"ok":true,"reason":null})"},
      {"failed change", for_python<calendar::EventMutationResult>(), R"({"ok":false,"reason":"event_not_found"})",
       R"({"event":null,"ok":false,"reason":"event_not_found"})"},
      {"mutation as array", for_python<calendar::EventMutationResult>(), R"([true])",
       "invalid type: sequence, expected struct EventMutationResult at line 1 column 0"},
      {"mutation event bad date", for_python<calendar::EventMutationResult>(),
       R"({"ok":true,"event":{"id":"e1","calendar_id":"c1","title":"","start":"yesterday","end":"x"}})",
       "input contains invalid characters at line 1 column 79"},
  });
}

TEST(ContactsRecords, ListingsReadContactsBeforeTotal) {
  std::string fifty;
  for (int i = 0; i < 50; ++i) fifty += fmt::format(R"({}{{"id":"p{}","display_name":"Person {}"}})", i ? "," : "", i, i);
  auto listing = halyn_testing::read_ok<contacts::ContactListing>(
      R"({"available":true,"backend":"contacts_framework","reason":null,"contacts":[)" + fifty + R"(],"total":120})");
  EXPECT_EQ(listing.contacts.size(), 50u);
  EXPECT_EQ(listing.total, 120u);
  expect_cases({
      {"missing contacts before total", for_python<contacts::ContactListing>(),
       R"({"available":true,"backend":"contacts_framework"})", "missing field `contacts` at line 1 column 49"},
      {"missing total", for_python<contacts::ContactListing>(),
       R"({"available":true,"backend":"contacts_framework","contacts":[]})", "missing field `total` at line 1 column 63"},
      {"contact defaults", for_python<contacts::ContactListing>(),
       R"({"available":true,"backend":"contacts_framework","contacts":[{"id":"p","display_name":"P"}],"total":1})",
       R"({"available":true,"backend":"contacts_framework","contacts":[{"container_id":null,"display_name":"P",)"
       R"("emails":[],"id":"p","organization":null,"phone_numbers":[]}],"reason":null,"total":1})"},
      {"negative total", for_python<contacts::ContactListing>(),
       R"({"available":true,"backend":"contacts_framework","contacts":[],"total":-3})",
       "invalid value: integer `-3`, expected u64 at line 1 column 73"},
      {"containers", for_python<contacts::ContainerListing>(),
       R"({"available":true,"backend":"contacts_framework","containers":[{"id":"k","name":"iCloud"}]})",
       R"({"available":true,"backend":"contacts_framework","containers":[{"id":"k","name":"iCloud","source":null}],)"
       R"("reason":null})"},
  });
}

TEST(MessagesRecords, RepliesAndRequests) {
  expect_cases({
      {"send request", for_helper<messages::SendRequest>(), R"({"recipient":"+15550100","body":"hi"})",
       R"({"recipient":"+15550100","body":"hi","service_id":null})"},
      {"send request as array", for_helper<messages::SendRequest>(), R"(["+15550100","hi","iMessage"])",
       R"({"recipient":"+15550100","body":"hi","service_id":"iMessage"})"},
      {"send request without body", for_helper<messages::SendRequest>(), R"({"recipient":"+15550100"})",
       "missing field `body` at line 1 column 25"},
      {"send request empty body", for_helper<messages::SendRequest>(), R"({"recipient":"x","body":""})",
       R"({"recipient":"x","body":"","service_id":null})"},
      {"send request as bool", for_helper<messages::SendRequest>(), "true",
       "invalid type: boolean `true`, expected struct SendRequest at line 1 column 4"},
      {"send result with extra lists", for_python<messages::SendResult>(),
       R"({"available":false,"backend":"messages_app","reason":"recipient not found in Messages service",)"
       R"("services":[],"chats":[],"sent":false})",
       R"({"available":false,"backend":"messages_app","reason":"recipient not found in Messages service",)"
       R"("sent":false})"},
      {"chats without participants", for_python<messages::ChatListing>(),
       R"({"available":true,"backend":"messages_app","chats":[{"id":"chat1"}]})",
       R"({"available":true,"backend":"messages_app","chats":[{"id":"chat1","name":null,"participants":[]}],)"
       R"("reason":null})"},
      {"chat without id", for_python<messages::ChatListing>(),
       R"({"available":true,"backend":"messages_app","chats":[{"id":"a"},{"name":"b"}]})",
       "missing field `id` at line 1 column 75"},
      {"service without enabled", for_python<messages::ServiceListing>(),
       R"({"available":true,"backend":"messages_app","services":[{"id":"s","name":"SMS","service_type":null}]})",
       "missing field `enabled` at line 1 column 98"},
      {"service", for_python<messages::ServiceListing>(),
       R"({"available":true,"backend":"messages_app","services":[{"id":"s","name":"SMS","enabled":true}]})",
       R"({"available":true,"backend":"messages_app","reason":null,"services":[{"enabled":true,"id":"s",)"
       R"("name":"SMS","service_type":null}]})"},
      {"chats reason twice", for_python<messages::ChatListing>(),
       R"({"chats":[],"available":true,"backend":"messages_app","reason":"a","reason":"b"})",
       "duplicate field `reason` at line 1 column 75"},
  });
}

TEST(MessagesRecords, ChatMessagesAreWrittenWithEveryKey) {
  messages::MessageReadListing listing;
  static_cast<Availability&>(listing) = Availability{true, "messages_chat_db", std::nullopt};
  listing.messages.push_back({"g1", "c1", "+15550100", true, *halyn_core::DateTime::parse("2024-01-02T03:04:05Z"),
                              std::nullopt});
  EXPECT_EQ(python_text(listing),
            R"({"available":true,"backend":"messages_chat_db","messages":[{"chat_id":"c1","date":"2024-01-02T03:04:05Z",)"
            R"("handle":"+15550100","id":"g1","is_from_me":true,"text":null}],"reason":null})");
}

}  // namespace records_test
