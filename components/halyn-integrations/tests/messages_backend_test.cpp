// The Messages app's script run in the JXA emulator against small models,
// and the two fallbacks: the internet accounts for services (a swift double)
// and the database for chats (an sqlite3 double).
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "halyn/core/json_codec.hpp"
#include "halyn/integrations/jxa.hpp"
#include "halyn/integrations/messages/backend.hpp"
#include "halyn/testing/fake_macos_tool.hpp"
#include "halyn/testing/jxa_emulator.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace messages_backend_test {

namespace messages = halyn_integrations::messages;
namespace json = halyn_core::json;
using halyn_testing::FakeMacosTool;
using halyn_testing::JxaEmulator;

template <class T>
std::string text_of(const halyn_integrations::IntegrationResult<T>& result) {
  if (!result) return "error: " + result.error().message;
  return json::write(json::to_value(*result));
}

const std::string kApp = R"("/System/Applications/Messages.app")";

std::string model(const std::string& app) { return fmt::format("{{{}:{}}}", kApp, app); }

const std::string kAccounts =
    R"("accounts":[{"id":"svc-1","description":"","name":"SMS","serviceType":"SMS","enabled":true,)"
    R"("participants":[{"id":"p1","name":"Ann"}]},{"id":"svc-2","description":"iMessage","serviceType":"iMessage",)"
    R"("enabled":{"$throw":"x"},"participants":[{"id":"+1555","name":"Bob"}]}])";

TEST(MessagesScript, ServicesAndChatsAreNormalised) {
  JxaEmulator emulator(model(
      "{" + kAccounts +
      R"(,"chats":[{"id":"c1","name":{"$throw":"none"},"participants":[{"handle":"+1","name":"A"},)"
      R"({"handle":{"$throw":"x"},"name":"B"},{"handle":{"$throw":"x"},"name":{"$throw":"x"},"id":"pid"},)"
      R"({"handle":""}]},{"id":"","name":"Named","participants":{"$throw":"no"}}]})"));
  FakeMacosTool sqlite3("sqlite3");
  EXPECT_EQ(text_of(messages::list_services()),
            R"({"available":true,"backend":"messages_app","reason":null,"services":[)"
            R"({"enabled":true,"id":"svc-1","name":"SMS","service_type":"SMS"},)"
            R"({"enabled":true,"id":"svc-2","name":"iMessage","service_type":"iMessage"}]})");
  EXPECT_EQ(text_of(messages::list_chats(50)),
            R"({"available":true,"backend":"messages_app","chats":[{"id":"c1","name":null,"participants":["+1","B","pid"]},)"
            R"({"id":"Named","name":"Named","participants":[]}],"reason":null})");
  EXPECT_EQ(text_of(messages::list_chats(0)),
            R"({"available":true,"backend":"messages_app","chats":[],"reason":null})");
  EXPECT_TRUE(sqlite3.log().empty());
}

TEST(MessagesScript, SendFindsTheDestinationOrSaysWhyNot) {
  struct Case {
    std::string request;
    std::string expected;
    std::string sent_to;
  };
  const Case cases[] = {
      {R"({"recipient":"c1","body":"hi"})", R"({"available":true,"backend":"messages_app","reason":null,"sent":true})",
       ".chats[0]"},
      {R"({"recipient":"Bob","body":"hi","service_id":"iMessage"})",
       R"({"available":true,"backend":"messages_app","reason":null,"sent":true})", ".accounts[1].participants[0]"},
      {R"({"recipient":"Bob","body":"hi","service_id":"nothing"})",
       R"({"available":false,"backend":"messages_app","reason":"recipient not found in Messages service","sent":false})", ""},
      {R"({"recipient":"p1","body":"hi"})", R"({"available":true,"backend":"messages_app","reason":null,"sent":true})",
       ".accounts[0].participants[0]"},
      {R"({"recipient":"","body":"hi"})",
       R"({"available":false,"backend":"messages_app","reason":"recipient and body are required","sent":false})", ""},
  };
  for (const auto& c : cases) {
    JxaEmulator emulator(model("{" + kAccounts + R"(,"chats":[{"id":"c1"}],"$send":null})"));
    auto request = json::read<messages::SendRequest>(c.request);
    ASSERT_TRUE(request);
    EXPECT_EQ(text_of(messages::send(*request)), c.expected) << c.request;
    std::string sent_to;
    for (const auto& line : emulator.calls()) {
      auto call = *json::read<json::Json>(line);
      if (call.contains("send")) sent_to = call["to"].get<std::string>();
    }
    EXPECT_EQ(sent_to, c.sent_to.empty() ? "" : "/System/Applications/Messages.app" + c.sent_to) << c.request;
  }
  JxaEmulator none(model(R"({"accounts":[],"chats":[]})"));
  EXPECT_EQ(text_of(messages::send({"x", "hi", std::nullopt})),
            R"({"available":false,"backend":"messages_app","reason":"Messages has no available services","sent":false})");
  JxaEmulator unknown(model("{}"));
  EXPECT_EQ(*halyn_integrations::jxa::run_raw(messages::backend::kMessagesScript, {"typing"}, std::chrono::seconds(15)),
            R"({"available":false,"backend":"messages_app","reason":"unknown messages mode","services":[],"chats":[],"sent":false})"
            "\n");
}

TEST(MessagesFallbacks, AnEmptyUnavailableAppListingFallsBack) {
  halyn_testing::ScratchDir temporary;
  halyn_testing::ScopedEnv tmpdir("TMPDIR", temporary.path().string());
  JxaEmulator emulator(model(R"({"accounts":{"$throw":"not allowed"},"chats":{"$throw":"not allowed"}})"));
  FakeMacosTool swift("swift");
  swift.script(R"([{"stdout":"{\"available\":true,\"accounts\":[{\"id\":\"a\",\"provider\":\"icloud\",\"label\":\"L\",)"
               R"(\"capabilities\":[\"calendar\"],\"authenticated\":true}]}","once":true},)"
               R"({"stdout":"{\"available\":true,\"accounts\":[{\"id\":\"m\",\"provider\":\"other\",\"label\":\"Chat\",)"
               R"(\"capabilities\":[\"messages\"],\"authenticated\":false}]}","once":true},{"exit":1,"stderr":"no swift"}])");
  EXPECT_EQ(text_of(messages::list_services()),
            R"({"available":false,"backend":"messages_app","reason":"Error: not allowed","services":[]})");
  EXPECT_EQ(text_of(messages::list_services()),
            R"({"available":true,"backend":"apple_internet_accounts","reason":null,"services":[)"
            R"({"enabled":false,"id":"m","name":"Chat","service_type":"other"}]})");
  EXPECT_EQ(text_of(messages::list_services()),
            "error: integration backend error: messages account fallback failed: accounts backend failed: internet "
            "accounts swift failed: no swift");

  FakeMacosTool sqlite3("sqlite3");
  sqlite3.script(R"([{"stderr":"unable to open\n","exit":1}])");
  EXPECT_EQ(text_of(messages::list_chats(5)),
            R"({"available":false,"backend":"messages_chat_db","chats":[],)"
            R"("reason":"Error: not allowed; Messages chat database fallback failed: unable to open"})");
  auto argv = (*json::read<json::Json>(sqlite3.log().at(0)))["argv"];
  EXPECT_TRUE(argv[2].get<std::string>().ends_with(" LIMIT 5;"));
}

TEST(MessagesSend, TheRequestReachesTheScriptWithEveryKey) {
  FakeMacosTool osascript("osascript");
  osascript.script(R"([{"stdout":"{\"available\":true,\"backend\":\"messages_app\",\"sent\":true}"}])");
  EXPECT_TRUE(messages::send({"Bob", "hi", std::nullopt}));
  auto argv = (*json::read<json::Json>(osascript.log().at(0)))["argv"];
  EXPECT_EQ(argv, (json::Json{"-l", "JavaScript", "-", "send", R"({"recipient":"Bob","body":"hi","service_id":null})"}));
}

}  // namespace messages_backend_test
