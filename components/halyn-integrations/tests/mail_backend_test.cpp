// The Mail operations: the Mail script run in the JXA emulator against small
// app models, the arguments each operation hands the script (the recording
// double), the accounts fallback (a swift double) and the mailbox listing's
// Envelope Index merge on a fixture database read by Debian's sqlite3.
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "halyn/core/json_codec.hpp"
#include "halyn/integrations/mail/backend.hpp"
#include "halyn/testing/fake_macos_tool.hpp"
#include "halyn/testing/jxa_emulator.hpp"

namespace mail_backend_test {

namespace mail = halyn_integrations::mail;
namespace json = halyn_core::json;
using halyn_testing::FakeMacosTool;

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

}  // namespace mail_backend_test
