// The JavaScript-for-Automation runner against the osascript double
// (tests/support/fake_macos_tool.py) through the real process layer, and the
// mail message ids.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/process.hpp"
#include "halyn/integrations/jxa.hpp"
#include "halyn/integrations/mail/message_id.hpp"
#include "halyn/integrations/mail/script_requests.hpp"
#include "halyn/testing/fake_macos_tool.hpp"
#include "halyn/testing/process_watch.hpp"
#include "halyn/testing/scoped_env.hpp"

namespace jxa_test {

namespace json = halyn_core::json;
namespace jxa = halyn_integrations::jxa;
namespace mail = halyn_integrations::mail;
using halyn_testing::FakeMacosTool;
using halyn_testing::ScopedEnv;
using namespace std::chrono_literals;

struct Reply {
  bool available = false;
  std::string backend;
};

const auto& json_record(std::type_identity<Reply>) {
  using namespace halyn_core::json;
  static const Record<Reply> r("Reply", {field("available", &Reply::available), field("backend", &Reply::backend)});
  return r;
}

std::string reply_or_error(std::string_view script, std::vector<std::string> args = {"accounts"},
                           std::chrono::milliseconds timeout = jxa::kTimeout) {
  auto reply = jxa::run<Reply>(script, std::move(args), timeout);
  if (!reply) return "error: " + reply.error().message;
  return fmt::format("{} {}", reply->available, reply->backend);
}

const std::string kNoResponse =
    "error: integration backend error: osascript did not respond within 0s \u2014 the target app may not be running, "
    "or automation permission may not be granted (check `halyn permissions status automation`)";

TEST(JxaRunner, ReadsTheReplyAndSaysHowARunFailed) {
  struct Case {
    const char* answer;
    std::string expected;
  };
  const Case cases[] = {
      {R"({"stdout":"{\"available\":true,\"backend\":\"mail_app\"}\n"})", "true mail_app"},
      {R"({"stdout":""})",
       "error: integration backend error: osascript returned output that is not the expected JSON: EOF while "
       "parsing a value at line 1 column 0"},
      {R"({"stdout":"{\"available\":true}"})",
       "error: integration backend error: osascript returned output that is not the expected JSON: missing field "
       "`backend` at line 1 column 18"},
      {R"({"exit":1})", "error: integration backend error: osascript failed: "},
      {R"({"stderr":"  boom \n","exit":1})", "error: integration backend error: osascript failed: boom"},
  };
  for (const auto& c : cases) {
    FakeMacosTool osascript("osascript");
    osascript.script(fmt::format("[{}]", c.answer));
    EXPECT_EQ(reply_or_error("function run(argv) {}"), c.expected) << c.answer;
  }
}

TEST(JxaRunner, TheScriptGoesOnStandardInputAndArgumentsArriveUnchanged) {
  FakeMacosTool osascript("osascript");
  const std::string big(600 * 1024, 'x');
  osascript.script(fmt::format(R"([{{"stdout":"{}"}}])", big));
  const std::vector<std::string> args = {"messages", "a b", "c:d", "it's \"quoted\"", R"({"limit":5})"};
  auto out = jxa::run_raw("function run(argv) { return '' }", args, jxa::kTimeout);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->size(), big.size());
  auto logged = *json::read<json::Json>(osascript.log().at(0));
  std::vector<std::string> argv{"-l", "JavaScript", "-"};
  argv.insert(argv.end(), args.begin(), args.end());
  EXPECT_EQ(logged["argv"].get<std::vector<std::string>>(), argv);
  EXPECT_EQ(logged["stdin"], "function run(argv) { return '' }");
}

TEST(JxaRunner, TheDeadlineBoundsTheWholeRunAndLeavesNoProcess) {
  struct Case {
    const char* what;
    const char* answer;
    std::string script;
  };
  const Case cases[] = {
      {"a sleeper", R"({"sleep":60})", "function run(argv) {}"},
      // Its script fills the pipe, so the write itself must give way at the deadline.
      {"a child that never reads its script", R"({"stdin":"ignore","sleep":60})", std::string(200 * 1024, 'x')},
      {"a grandchild holding the pipes", R"({"grandchild":60})", "function run(argv) {}"},
  };
  for (const auto& c : cases) {
    FakeMacosTool osascript("osascript");
    osascript.script(fmt::format("[{}]", c.answer));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(reply_or_error(c.script, {"accounts"}, 300ms), kNoResponse) << c.what;
    // Well short of the double's minute: the deadline ended the call.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << c.what;
    for (const auto& line : osascript.log()) {
      // The group is killed as the run ends; its members leave a moment later.
      const auto pid = (*json::read<json::Json>(line))["pid"].get<pid_t>();
      EXPECT_TRUE(halyn_testing::eventually([&] { return halyn_core::process_group_is_empty(pid); })) << c.what;
    }
  }
}

TEST(JxaRunner, WithoutOsascriptTheStartFailureNamesIt) {
  if (std::filesystem::exists("/usr/bin/osascript")) GTEST_SKIP() << "this system has osascript";
  ScopedEnv no_double("HALYN_TEST_OSASCRIPT_TOOL", nullptr);
  EXPECT_EQ(reply_or_error("x"), "error: integration backend error: osascript: No such file or directory (os error 2)");
}

TEST(MailMessageIds, EncodeAndDecodeRoundTrip) {
  EXPECT_EQ(mail::encode_message_id("A", "INBOX", "42"), "mailapp:QQ:SU5CT1g:42");
  struct Case {
    std::string account, mailbox, local;
  };
  const Case cases[] = {{"A", "INBOX", "42"}, {"acc:1", "[Gmail]/Sent", "x:y:z"}, {"", "", "1"}, {"é", "ü", "é"}};
  for (const auto& c : cases) {
    auto decoded = mail::decode_message_id(mail::encode_message_id(c.account, c.mailbox, c.local));
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(std::get<mail::MailAppRef>(*decoded), (mail::MailAppRef{c.account, c.mailbox, c.local}));
  }
  auto graph = mail::decode_message_id("msgraph:abc");
  ASSERT_TRUE(graph);
  EXPECT_EQ(std::get<mail::GraphRef>(*graph).id, "abc");
}

TEST(MailMessageIds, MalformedIdsAreRefusedWithTheWholeId) {
  const std::string ids[] = {"nocolon", "x:QQ:SU5CT1g:42", "mailapp:QQ:SU5CT1g", "mailapp:QQ:SU5CT1g:",
                             "mailapp:QQ==:SU5CT1g:42", "mailapp:Q+:SU5CT1g:42", "mailapp:Q/:SU5CT1g:42",
                             "mailapp:QR:SU5CT1g:42", "mailapp:_w:SU5CT1g:42", "msgraph:"};
  for (const auto& id : ids) {
    auto decoded = mail::decode_message_id(id);
    ASSERT_FALSE(decoded) << id;
    EXPECT_EQ(decoded.error().message, "integration backend error: not a HALYN mail message id: " + id);
  }
}

}  // namespace jxa_test

namespace jxa_test {

TEST(MailScriptRequests, TheMessagesQueryIsClampedAndWrittenInItsKeyOrder) {
  struct Case {
    std::uint64_t limit;
    std::optional<std::string> since;
    std::optional<std::string> mailbox;
    std::string expected;
  };
  const Case cases[] = {
      {0, std::nullopt, std::nullopt,
       R"({"account_ids":[],"body_cap":100000,"include_body":false,"limit":1,"mailbox":"INBOX","since":null})"},
      {1000, std::nullopt, "Archive",
       R"({"account_ids":[],"body_cap":100000,"include_body":false,"limit":500,"mailbox":"Archive","since":null})"},
      {50, "2024-01-02T03:04:05+02:00", std::nullopt,
       R"({"account_ids":[],"body_cap":100000,"include_body":false,"limit":50,"mailbox":"INBOX",)"
       R"("since":"2024-01-02T01:04:05.000Z"})"},
      {50, "2024-01-02T01:04:05.123999Z", std::nullopt,
       R"({"account_ids":[],"body_cap":100000,"include_body":false,"limit":50,"mailbox":"INBOX",)"
       R"("since":"2024-01-02T01:04:05.123Z"})"},
  };
  for (const auto& c : cases) {
    mail::MessageQuery query;
    query.limit = c.limit;
    query.mailbox = c.mailbox;
    if (c.since) query.since = *halyn_core::DateTime::parse(*c.since);
    EXPECT_EQ(halyn_integrations::mail::backend::message_query_json(query), c.expected);
  }
  mail::MessageQuery query;
  query.account_ids = {"a\"1", "b"};
  query.include_body = true;
  EXPECT_EQ(halyn_integrations::mail::backend::message_query_json(query),
            R"({"account_ids":["a\"1","b"],"body_cap":100000,"include_body":true,"limit":50,"mailbox":"INBOX","since":null})");
}

}  // namespace jxa_test
