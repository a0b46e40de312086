// The Mail operations: the Mail script run in the JXA emulator against small
// app models, the arguments each operation hands the script (the recording
// double), the accounts fallback (a swift double) and the mailbox listing's
// Envelope Index merge on a fixture database read by Debian's sqlite3.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/process.hpp"
#include "halyn/integrations/jxa.hpp"
#include "halyn/integrations/mail/backend.hpp"
#include "halyn/testing/fake_macos_tool.hpp"
#include "halyn/testing/jxa_emulator.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace mail_backend_test {

namespace mail = halyn_integrations::mail;
namespace json = halyn_core::json;
using halyn_testing::FakeMacosTool;
using halyn_testing::JxaEmulator;
using json::Json;

json::Json argv_of(const FakeMacosTool& tool, std::size_t run) {
  return (*json::read<json::Json>(tool.log().at(run)))["argv"];
}

TEST(MailOperations, EachHandsTheScriptItsModeAndArguments) {
  FakeMacosTool osascript("osascript");
  osascript.script(
      R"([{"stdout":"{\"available\":true,\"backend\":\"mail_app\",\"summaries\":[]}","once":true},)"
      R"({"stdout":"{\"available\":true,\"backend\":\"mail_app\",\"content_type\":\"\",\"body\":\"hi\"}","once":true},)"
      R"({"stdout":"{\"available\":true,\"backend\":\"mail_app\",\"sent\":true}","once":true},)"
      R"({"stdout":"{\"available\":true,\"backend\":\"mail_app\",\"messages\":[{\"account_id\":\"A\",\"mailbox\":\"INBOX\",\"local_id\":\"4:2\"}]}","once":true},)"
      R"({"exit":1,"stderr":" boom \n"}])");
  ASSERT_TRUE(mail::list_inbox({"A", "b c"}));
  auto body = mail::message_body("mailapp:QQ:SU5CT1g:42");
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ(body->id, "mailapp:QQ:SU5CT1g:42");
  EXPECT_EQ(body->content_type, "text");
  EXPECT_EQ(body->body, "hi");
  mail::SendRequest request;
  request.to = {"x@y"};
  request.draft_only = true;
  ASSERT_TRUE(mail::send(request));
  auto listing = mail::list_messages({});
  ASSERT_TRUE(listing) << listing.error().message;
  ASSERT_EQ(listing->messages.size(), 1u);
  EXPECT_EQ(listing->messages[0].id, mail::encode_message_id("A", "INBOX", "4:2"));
  EXPECT_EQ(mail::list_accounts().error().message, "integration backend error: osascript failed: boom");

  const json::Json prefix{"-l", "JavaScript", "-"};
  const auto with = [&prefix](std::vector<std::string> rest) {
    json::Json argv = prefix;
    for (auto& r : rest) argv.push_back(std::move(r));
    return argv;
  };
  EXPECT_EQ(argv_of(osascript, 0), with({"inbox", "A", "b c"}));
  EXPECT_EQ(argv_of(osascript, 1), with({"body", "A", "INBOX", "42", "100000"}));
  EXPECT_EQ(argv_of(osascript, 2),
            with({"send", R"({"account_id":"","to":["x@y"],"cc":[],"bcc":[],"subject":"","body":"","draft_only":true})"}));
  EXPECT_EQ(argv_of(osascript, 3),
            with({"messages", R"({"account_ids":[],"body_cap":100000,"include_body":false,"limit":50,"mailbox":"INBOX","since":null})"}));
  EXPECT_EQ(argv_of(osascript, 4), with({"accounts"}));
}

TEST(MailOperations, ABodyIsAskedOnlyForAMailAppId) {
  FakeMacosTool osascript("osascript");
  EXPECT_EQ(mail::message_body("msgraph:abc").error().message,
            "integration backend error: message id msgraph:abc belongs to the Microsoft Graph backend, not to Mail.app");
  EXPECT_EQ(mail::message_body("mailapp:QQ==:SU5CT1g:42").error().message,
            "integration backend error: not a HALYN mail message id: mailapp:QQ==:SU5CT1g:42");
  EXPECT_TRUE(osascript.log().empty());
}

// A Mail app model: accounts as given, and outgoing messages whose sender
// setter behaves as `sender` says.
std::string mail_model(Json accounts, Json sender = "works") {
  return json::write(Json{{"/System/Applications/Mail.app",
                           {{"accounts", std::move(accounts)}, {"$outgoing", {{"id", 77}, {"sender", std::move(sender)}}}}}});
}

Json message(int id, std::optional<std::string> date, Json extra = Json::object()) {
  Json m{{"id", id},
         {"messageId", fmt::format("<m{}@x>", id)},
         {"subject", fmt::format("subject {}", id)},
         {"sender", "ann@x"},
         {"readStatus", id % 2 == 0},
         {"toRecipients", Json::array({Json{{"address", "me@x"}}})},
         {"content", fmt::format("body {}", id)}};
  m["dateReceived"] = date ? Json{{"$date", *date}} : Json(nullptr);
  for (auto& [key, value] : extra.items()) m[key] = value;
  return m;
}

Json mailbox(std::string name, Json messages, Json children = Json::array(), Json extra = Json::object()) {
  Json box{{"name", std::move(name)}, {"unreadCount", 1}, {"messages", std::move(messages)}, {"mailboxes", std::move(children)}};
  for (auto& [key, value] : extra.items()) box[key] = value;
  return box;
}

Json account(std::string id, std::string name, Json addresses, Json mailboxes) {
  return Json{{"id", std::move(id)}, {"name", std::move(name)}, {"emailAddresses", std::move(addresses)},
              {"mailboxes", std::move(mailboxes)}};
}

// Two accounts: Work (W1, w@x) with an inbox, an undated message and a
// nested Projects/Q1; Home (no id, no address) with an inbox.
Json two_accounts() {
  return Json::array(
      {account("W1", "Work", Json::array({"w@x"}),
               Json::array({mailbox("INBOX", Json::array({message(1, "2024-01-01T00:00:00Z"), message(2, "2024-01-05T00:00:00Z"),
                                                          message(3, std::nullopt)})),
                            mailbox("Projects", Json::array(),
                                    Json::array({mailbox("Q1", Json::array({message(11, "2024-02-01T00:00:00Z"),
                                                                            message(12, "2023-12-01T00:00:00Z")}))}))})),
       account("", "Home", Json::array(),
               Json::array({mailbox("INBOX", Json::array({message(7, "2024-01-03T00:00:00Z"), message(8, "2024-01-06T00:00:00Z")}))}))});
}

std::string rows_of(const mail::MessageListing& listing) {
  if (!listing.available) return "unavailable: " + listing.reason.value_or("");
  std::string out;
  for (const auto& m : listing.messages) out += (out.empty() ? "" : " ") + m.account_id + "/" + m.mailbox + "/" + m.id.substr(m.id.rfind(':') + 1);
  return out;
}

TEST(MailScript, AccountsAreNormalisedAndInboxesSummarised) {
  JxaEmulator emulator(mail_model(two_accounts()));
  auto accounts = mail::list_accounts();
  ASSERT_TRUE(accounts) << accounts.error().message;
  EXPECT_EQ(json::write(json::to_value(*accounts)),
            R"({"accounts":[{"address":"w@x","display_name":"Work","id":"W1","provider_hint":null},)"
            R"({"address":"Home","display_name":"Home","id":"Home","provider_hint":null}],"available":true,)"
            R"("backend":"mail_app","reason":null})");
  struct Case {
    std::vector<std::string> filter;
    std::string summaries;
  };
  const Case cases[] = {
      {{}, R"([{"account_id":"W1","most_recent_subject":"subject 1","total":3,"unread":2},)"
           R"({"account_id":"Home","most_recent_subject":"subject 7","total":2,"unread":1}])"},
      {{"w@x"}, R"([{"account_id":"W1","most_recent_subject":"subject 1","total":3,"unread":2}])"},
      {{"Home"}, R"([{"account_id":"Home","most_recent_subject":"subject 7","total":2,"unread":1}])"},
      {{"work"}, "[]"},
  };
  for (const auto& c : cases) {
    auto inbox = mail::list_inbox(c.filter);
    ASSERT_TRUE(inbox && inbox->available) << fmt::format("{}", fmt::join(c.filter, ","));
    EXPECT_EQ(json::write(json::to_value(inbox->summaries)), c.summaries);
  }
}

TEST(MailScript, MessageRowsAreMergedNewestFirstAcrossAccounts) {
  JxaEmulator emulator(mail_model(two_accounts()));
  struct Case {
    std::string query;
    std::string rows;
  };
  const Case cases[] = {
      {R"({"limit":1})", "Home/INBOX/8"},
      {R"({"limit":10})", "Home/INBOX/8 W1/INBOX/2 Home/INBOX/7 W1/INBOX/1 W1/INBOX/3"},
      {R"({"limit":10,"since":"2024-01-03T00:00:00Z"})", "Home/INBOX/8 W1/INBOX/2 Home/INBOX/7"},
      {R"({"limit":10,"account_ids":["w@x"],"mailbox":"projects/q1"})", "W1/Projects/Q1/11 W1/Projects/Q1/12"},
      {R"({"limit":10,"mailbox":"q1","since":"2024-01-01T00:00:00+02:00"})", "W1/Projects/Q1/11"},
      {R"({"account_ids":["X"]})", "unavailable: no mail account matched X \u2014 list them with mail.accounts"},
      {R"({"account_ids":["X","Y"]})", "unavailable: no mail account matched X, Y \u2014 list them with mail.accounts"},
      {R"({"mailbox":"Archive"})",
       "unavailable: no mailbox named Archive in the selected account(s) \u2014 list them with mail.mailboxes"},
  };
  for (const auto& c : cases) {
    auto query = json::read<mail::MessageQuery>(c.query);
    ASSERT_TRUE(query) << c.query;
    auto listing = mail::list_messages(*query);
    ASSERT_TRUE(listing) << listing.error().message;
    EXPECT_EQ(rows_of(*listing), c.rows) << c.query;
  }
  auto listing = mail::list_messages({.limit = 1, .include_body = true});
  ASSERT_TRUE(listing && listing->messages.size() == 1);
  EXPECT_EQ(json::write(json::to_value(listing->messages[0])),
            fmt::format(R"({{"account_id":"Home","body":"body 8","date_received":"2024-01-06T00:00:00Z","id":"{}",)"
                        R"("mailbox":"INBOX","message_id":"<m8@x>","preview":"body 8","read":true,"recipients":["me@x"],)"
                        R"("sender":"ann@x","subject":"subject 8"}})",
                        mail::encode_message_id("Home", "INBOX", "8")));
  JxaEmulator empty(mail_model(Json::array()));
  EXPECT_EQ(rows_of(*mail::list_messages({})), "");
}

TEST(MailScript, OnlyAMailboxOtherThanTheInboxIsNarrowedByDateInTheQuery) {
  const auto date_queries = [](const std::string& mailbox) {
    JxaEmulator emulator(mail_model(two_accounts()));
    mail::MessageQuery query;
    query.mailbox = mailbox;
    query.since = *halyn_core::DateTime::parse("2024-01-01T00:00:00Z");
    EXPECT_TRUE(mail::list_messages(query));
    std::size_t n = 0;
    for (const auto& line : emulator.calls()) n += line.find(R"(whose({\"dateReceived\")") != std::string::npos;
    return n;
  };
  EXPECT_EQ(date_queries("inbox"), 0u);
  EXPECT_GT(date_queries("Projects/Q1"), 0u);
}

TEST(MailScript, ListingFaultsCostRowsOrTheListingAsTheyShould) {
  const auto inbox_with = [](Json bulk) {
    return Json::array({account("W1", "Work", Json::array({"w@x"}),
                                Json::array({mailbox("INBOX", Json::array({message(1, "2024-01-01T00:00:00Z"),
                                                                           message(2, "2024-01-05T00:00:00Z")}),
                                                     Json::array(), {{"$bulk", std::move(bulk)}}),
                                             mailbox("Old", Json::array({message(5, "2024-01-05T00:00:00Z")}),
                                                     Json::array(), {{"$bulk", std::move(bulk)}})}))});
  };
  struct Case {
    Json bulk;
    std::string query;
    std::string rows;
    std::string first_recipients;
  };
  const Case cases[] = {
      {{{"messages.dateReceived", Json::array({Json{{"$date", "2024-01-01T00:00:00Z"}}})}}, "{}",
       "unavailable: Mail message ordering snapshot changed; retry the listing", ""},
      {{{"messages.id", "1"}}, "{}", "unavailable: Mail message ordering snapshot changed; retry the listing", ""},
      {{{"messages.id", {{"$throw", "Mail got an error"}}}}, "{}", "unavailable: Error: Mail got an error", ""},
      // The page's ids cannot be read in bulk: the rows are read one by one.
      {{{"messages.whose.id", {{"$throw", "no bulk"}}}}, "{}", "W1/INBOX/2 W1/INBOX/1", R"(["me@x"])"},
      // A flattened recipient reply costs the recipients, not the rows.
      {{{"messages.whose.toRecipients.address", Json::array({"me@x", "me@x"})}}, "{}", "W1/INBOX/2 W1/INBOX/1", "[]"},
      {{{"messages.whose.subject", {{"$throw", "no subjects"}}}}, "{}", "W1/INBOX/2 W1/INBOX/1", R"(["me@x"])"},
      // A refused date query keeps the whole mailbox; the date filter still holds.
      {{{"messages.whose:dateReceived", {{"$throw", "refused"}}}}, R"({"mailbox":"Old","since":"2024-01-02T00:00:00Z"})",
       "W1/Old/5", R"(["me@x"])"},
  };
  for (const auto& c : cases) {
    JxaEmulator emulator(mail_model(inbox_with(c.bulk)));
    auto listing = mail::list_messages(*json::read<mail::MessageQuery>(c.query));
    ASSERT_TRUE(listing) << listing.error().message;
    EXPECT_EQ(rows_of(*listing), c.rows) << json::write(c.bulk);
    if (!c.first_recipients.empty() && !listing->messages.empty()) {
      EXPECT_EQ(json::write(json::to_value(listing->messages[0].recipients)), c.first_recipients) << json::write(c.bulk);
    }
  }
}

TEST(MailScript, AListingCostsTheSameAppleEventsOnABigMailbox) {
  const auto events = [](int messages, bool bodies) {
    Json list = Json::array();
    for (int n = 0; n < messages; ++n) {
      list.push_back(message(n, fmt::format("2024-01-01T{:02}:{:02}:{:02}Z", n / 3600 % 24, n / 60 % 60, n % 60)));
    }
    JxaEmulator emulator(mail_model(Json::array({account("W1", "Work", Json::array({"w@x"}),
                                                         Json::array({mailbox("INBOX", std::move(list))}))})));
    auto listing = mail::list_messages({.limit = 50, .include_body = bodies});
    EXPECT_TRUE(listing && listing->messages.size() == 50u);
    return emulator.calls().size();
  };
  EXPECT_EQ(events(1000, false), events(10000, false));
  EXPECT_EQ(events(1000, true), events(10000, true));
}

TEST(MailScript, ABodyIsCutAtItsCapInUtf16Units) {
  const std::string long_text(100001, 'a');
  // U+1F600 is two UTF-16 units; the cap falls between them.
  const std::string pair_at_cap = std::string(99999, 'a') + "\xF0\x9F\x98\x80";
  JxaEmulator emulator(mail_model(Json::array(
      {account("W1", "Work", Json::array({"w@x"}),
               Json::array({mailbox("INBOX", Json::array({message(1, std::nullopt, {{"content", long_text}}),
                                                          message(2, std::nullopt, {{"content", pair_at_cap}}),
                                                          message(3, std::nullopt, {{"content", "short"}}),
                                                          message(4, std::nullopt, {{"content", nullptr}}),
                                                          message(5, std::nullopt, {{"content", {{"$throw", "locked"}}}})})),
                            mailbox("Archive", Json::array({message(42, std::nullopt, {{"content", "archived"}})}))}))})));
  struct Case {
    std::string account;
    std::string mailbox;
    std::string local;
    std::string expected;
  };
  const Case cases[] = {
      {"W1", "INBOX", "3", R"({"available":true,"body":"short","truncated":false})"},
      {"w@x", "inbox", "4", R"({"available":true,"body":"","truncated":false})"},
      {"Work", "archive", "42", R"({"available":true,"body":"archived","truncated":false})"},
      {"W1", "", "3", R"({"available":true,"body":"short","truncated":false})"},
      {"W1", "INBOX", "9", R"({"available":false,"body":null,"reason":"message 9 not found in mailbox INBOX","truncated":false})"},
      {"W1", "INBOX", "x42", R"({"available":false,"body":null,"reason":"message x42 not found in mailbox INBOX","truncated":false})"},
      {"Other", "INBOX", "3", R"({"available":false,"body":null,"reason":"message 3 not found in mailbox INBOX","truncated":false})"},
      {"W1", "INBOX", "5", R"({"available":false,"body":null,"reason":"Error: locked","truncated":false})"},
  };
  for (const auto& c : cases) {
    auto body = mail::message_body(mail::encode_message_id(c.account, c.mailbox, c.local));
    ASSERT_TRUE(body) << body.error().message;
    EXPECT_EQ(body->content_type, "text");
    Json got{{"available", body->available}, {"body", body->body ? Json(*body->body) : Json(nullptr)},
             {"truncated", body->truncated}};
    if (body->reason) got["reason"] = *body->reason;
    EXPECT_EQ(json::write(got), c.expected) << c.local;
  }
  auto cut = mail::message_body(mail::encode_message_id("W1", "INBOX", "1"));
  ASSERT_TRUE(cut && cut->body);
  EXPECT_EQ(cut->body->size(), 100000u);
  EXPECT_TRUE(cut->truncated);
  // Half a surrogate pair would make the reply unreadable: the cut backs off.
  auto split = mail::message_body(mail::encode_message_id("W1", "INBOX", "2"));
  ASSERT_TRUE(split && split->body) << (split ? "" : split.error().message);
  EXPECT_EQ(*split->body, std::string(99999, 'a'));
  EXPECT_TRUE(split->truncated);
  // A listing's preview is the first 200 units of its body.
  auto listing = mail::list_messages({.limit = 1, .include_body = true});
  ASSERT_TRUE(listing && listing->messages.size() == 1);
  EXPECT_EQ(listing->messages[0].preview, std::string(200, 'a'));
  EXPECT_EQ(listing->messages[0].body->size(), 100000u);
}

// The outgoing message the script sent or saved, from the emulator's log.
std::string delivered(const JxaEmulator& emulator) {
  std::string out;
  for (const auto& line : emulator.calls()) {
    auto call = *json::read<Json>(line);
    for (const char* what : {"send", "save"}) {
      if (call.contains(what)) out += std::string(what) + " " + json::write(call[what]);
    }
  }
  return out;
}

TEST(MailScript, SendingChecksTheRequestedSenderBeforeAnythingLeaves) {
  struct Case {
    Json sender;
    std::string request;
    std::string result;
    std::string delivered;
  };
  const std::string sent = R"({"available":true,"backend":"mail_app","message_id":"77","reason":null,"sent":true})";
  const Case cases[] = {
      {"works", R"({"account_id":"","to":["a@x","b@x"],"cc":["c@x"],"bcc":["d@x"],"subject":"Hi","body":"Text"})", sent,
       R"(send {"bcc":["d@x"],"cc":["c@x"],"content":"Text","sender":"","subject":"Hi","to":["a@x","b@x"],"visible":false})"},
      {"works", R"({"account_id":"Work","to":["a@x"],"draft_only":true,"subject":"","body":""})", sent,
       R"(save {"bcc":[],"cc":[],"content":"","sender":"Someone <w@x>","subject":"","to":["a@x"],"visible":false})"},
      {"works", R"({"account_id":"Nobody","to":["a@x"],"subject":"","body":""})",
       R"({"available":true,"backend":"mail_app","message_id":null,)"
       R"("reason":"sender_override_failed: requested account Nobody not found","sent":false})",
       ""},
      {"ignore", R"({"account_id":"W1","to":["a@x"],"subject":"","body":""})",
       R"({"available":true,"backend":"mail_app","message_id":null,)"
       R"("reason":"sender_override_failed: requested w@x, effective ","sent":false})",
       ""},
      {{{"$throw", "not allowed"}}, R"({"account_id":"w@x","to":["a@x"],"subject":"","body":""})",
       R"({"available":true,"backend":"mail_app","message_id":null,)"
       R"x("reason":"sender_override_failed: requested w@x, effective  (setter error: Error: not allowed)","sent":false})x",
       ""},
  };
  for (const auto& c : cases) {
    JxaEmulator emulator(mail_model(two_accounts(), c.sender));
    auto request = json::read<mail::SendRequest>(c.request);
    ASSERT_TRUE(request) << c.request;
    auto result = mail::send(*request);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(json::write(json::to_value(*result)), c.result) << c.request;
    EXPECT_EQ(delivered(emulator), c.delivered) << c.request;
  }
}

TEST(MailScript, WithoutMailOrWithAnUnknownModeTheCatchAllAnswers) {
  JxaEmulator emulator(R"({"/System/Applications/Other.app":{}})");
  EXPECT_EQ(*halyn_integrations::jxa::run_raw(mail::backend::kMailScript, {"inbox"}, std::chrono::seconds(15)),
            R"({"available":false,"backend":"mail_app","reason":"Error: Application can't be found: /System/Applications/Mail.app",)"
            R"("accounts":[],"summaries":[],"mailboxes":[],"messages":[],"content_type":"text","body":null,"truncated":false,)"
            R"("sent":false,"message_id":null})"
            "\n");
  JxaEmulator mail_app(mail_model(Json::array()));
  EXPECT_EQ(*halyn_integrations::jxa::run_raw(mail::backend::kMailScript, {"junk"}, std::chrono::seconds(15)),
            R"({"available":false,"backend":"mail_app","reason":"unknown mail mode","accounts":[],"summaries":[],)"
            R"("mailboxes":[],"messages":[],"content_type":"text","body":null,"truncated":false,"sent":false,"message_id":null})"
            "\n");
  // An empty Mail answers an empty, available account listing: no fallback.
  FakeMacosTool swift("swift");
  auto accounts = mail::list_accounts();
  ASSERT_TRUE(accounts);
  EXPECT_TRUE(accounts->available);
  EXPECT_EQ(accounts->backend, "mail_app");
  EXPECT_TRUE(swift.log().empty());
}

TEST(MailAccounts, AnUnavailableEmptyListingFallsBackOnTheInternetAccounts) {
  halyn_testing::ScratchDir temporary;
  halyn_testing::ScopedEnv tmpdir("TMPDIR", temporary.path().string());
  JxaEmulator emulator(R"({"/System/Applications/Other.app":{}})");
  FakeMacosTool swift("swift");
  swift.script(R"([{"stdout":"{\"available\":true,\"accounts\":[{\"id\":\"c\",\"provider\":\"icloud\",\"label\":\"Cal\",)"
               R"(\"capabilities\":[\"calendar\"],\"authenticated\":true},{\"id\":\"m\",\"provider\":\"google\",)"
               R"(\"label\":\"Gmail\",\"identifier\":\"me@gmail.com\",\"capabilities\":[\"mail\",\"calendar\"],)"
               R"(\"authenticated\":true}]}","once":true},{"exit":1,"stderr":"no swift"}])");
  auto accounts = mail::list_accounts();
  ASSERT_TRUE(accounts) << accounts.error().message;
  EXPECT_EQ(json::write(json::to_value(*accounts)),
            R"({"accounts":[{"address":"me@gmail.com","display_name":"Gmail","id":"m","provider_hint":"google"}],)"
            R"("available":true,"backend":"internet_accounts","reason":null})");
  EXPECT_EQ(mail::list_accounts().error().message,
            "integration backend error: accounts fallback: accounts backend failed: internet accounts swift failed: no swift");
}

// HOME with Library/Mail/V10/MailData/Envelope Index holding `rows`.
void write_index(const std::filesystem::path& home, const std::vector<std::string>& rows) {
  const auto dir = home / "Library/Mail/V10/MailData";
  std::filesystem::create_directories(dir);
  std::filesystem::remove(dir / "Envelope Index");
  std::string sql = "CREATE TABLE mailboxes (url TEXT, total_count INTEGER, unread_count_adjusted_for_duplicates INTEGER);";
  for (const auto& row : rows) sql += "INSERT INTO mailboxes VALUES (" + row + ");";
  halyn_core::ProcessSpec build;
  build.argv = {"sqlite3", (dir / "Envelope Index").string(), sql};
  auto built = halyn_core::default_process_runner().run_blocking(std::move(build));
  ASSERT_TRUE(built && built->status.success());
}

std::string boxes_of(const mail::MailboxListing& listing) {
  if (!listing.available) return "unavailable: " + listing.reason.value_or("");
  std::string out;
  for (const auto& m : listing.mailboxes) {
    out += fmt::format("{}{}/{} {}/{}", out.empty() ? "" : " ", m.account_id, m.full_name, m.unread, m.total);
  }
  return out;
}

TEST(MailMailboxes, IndexCountsAreMergedIntoTheTreeOrTheFullWalkAnswers) {
  halyn_testing::ScratchDir home;
  halyn_testing::ScopedEnv home_env("HOME", home.path().string());
  const Json accounts = Json::array({account(
      "ABC-1", "Acct", Json::array({"me@host.com"}),
      Json::array({mailbox("INBOX", Json::array({message(1, std::nullopt), message(2, std::nullopt)}),
                           Json::array({mailbox("Sub", Json::array({message(3, std::nullopt)}), Json::array(),
                                                {{"unreadCount", {{"$throw", "busy"}}}})}),
                           {{"unreadCount", 2}}),
                   mailbox("Lists", Json::array(), Json::array({mailbox("Rust", Json::array())}))}))});
  JxaEmulator emulator(mail_model(accounts));
  const auto counted = [&emulator] {
    std::size_t n = 0;
    for (const auto& line : emulator.calls()) n += line.starts_with(R"({"count":)");
    return n;
  };
  const std::string full = "ABC-1/INBOX 2/2 ABC-1/INBOX/Sub 0/1 ABC-1/Lists 1/0 ABC-1/Lists/Rust 1/0";

  // No index: the full walk, its unread marker turned into 0.
  auto sink = std::make_shared<halyn_core::log::CapturingSink>();
  auto previous = halyn_core::log::set_sink(sink);
  EXPECT_EQ(boxes_of(*mail::list_mailboxes({})), full);
  halyn_core::log::set_sink(previous);
  ASSERT_EQ(sink->events().size(), 1u);
  EXPECT_EQ(sink->events()[0].message, "Mail index counts unavailable; using Apple Events fallback");
  EXPECT_EQ(*sink->events()[0].field("error"), "integration backend error: Mail Envelope Index was not found");
  EXPECT_EQ(counted(), 4u);

  // Rows of the account under its lower-cased id; Lists is a folder above rows.
  write_index(home.path(), {"'imap://abc-1/INBOX', 10, 7", "'imap://abc-1/INBOX/Sub', 4, 1",
                            "'imap://abc-1/Lists/Rust', 3, 3", "'imap://other/INBOX', 99, 99"});
  EXPECT_EQ(boxes_of(*mail::list_mailboxes({})), "ABC-1/INBOX 2/10 ABC-1/INBOX/Sub 1/4 ABC-1/Lists 1/0 ABC-1/Lists/Rust 3/3");
  EXPECT_EQ(counted(), 4u) << "the merge counts no messages";
  EXPECT_EQ(boxes_of(*mail::list_mailboxes({"X"})),
            "unavailable: no mail account matched X \u2014 list them with mail.accounts");
  EXPECT_EQ(boxes_of(*mail::list_mailboxes({"me@host.com"})),
            "ABC-1/INBOX 2/10 ABC-1/INBOX/Sub 1/4 ABC-1/Lists 1/0 ABC-1/Lists/Rust 3/3");
  EXPECT_EQ(counted(), 4u);

  // Rows for the user part of a user@host authority, found through the address.
  write_index(home.path(), {"'imap://me%40host.com@imap.host.com/INBOX', 5, 2", "'imap://me%40host.com@imap.host.com/INBOX/Sub', 1, 0"});
  EXPECT_EQ(boxes_of(*mail::list_mailboxes({})), "ABC-1/INBOX 2/5 ABC-1/INBOX/Sub 0/1 ABC-1/Lists 1/0 ABC-1/Lists/Rust 0/0");

  // An index without rows for most mailboxes, or a failing sqlite3: the full walk.
  write_index(home.path(), {"'imap://abc-1/INBOX', 10, 7"});
  EXPECT_EQ(boxes_of(*mail::list_mailboxes({})), full);
  FakeMacosTool sqlite3("sqlite3");
  sqlite3.script(R"([{"stderr":"file is not a database\n","exit":1}])");
  EXPECT_EQ(boxes_of(*mail::list_mailboxes({})), full);
  EXPECT_EQ(sqlite3.log().size(), 1u);
}

}  // namespace mail_backend_test
