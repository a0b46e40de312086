// The HalynRuntime bodies against the test daemon: what each argument record
// becomes on the wire, and which failures come first.
#include "halyn/testing/daemon_client_fixture.hpp"
#include "halyn/ffi_common/json_argument.hpp"
#include "halyn/ffi_common/runtime_methods.hpp"

namespace client_test {
namespace {

namespace fc = halyn_ffi_common;
using fc::BridgeErrc;
using fc::CallErrc;

// A tool sink that only says whether a handler is registered.
class FakeToolSink final : public fc::HandlerSink<fc::ForwardedRequest> {
 public:
  explicit FakeToolSink(bool handler) : handler_(handler) {}
  bool put(fc::ForwardedRequest) override { return false; }
  bool has_handler() const override { return handler_; }

 private:
  bool handler_;
};

class RuntimeMethodsTest : public ClientTest {
 protected:
  RuntimeMethodsTest()
      : daemon_(halyn_testing::DaemonOptions{.script = {{"tools.list", {{"result", {{"tools", Json::array()}}}}},
                                                        {"policy.register", {{"result", Json::object()}}}}}),
        client_(client_for(daemon_)) {}

  std::size_t frames_sent() { return daemon_.received_texts(std::nullopt, 0, 0ms).size(); }
  Json last_request() { return Json::parse(daemon_.received_texts().back()); }

  TestDaemon daemon_;
  std::shared_ptr<DaemonClient> client_;
};

TEST_F(RuntimeMethodsTest, PolicyArgumentsBecomeOnePolicyObject) {
  ASSERT_TRUE(run(fc::register_policy(client_, {.name = "n", .rule = "deny_tool"})));
  EXPECT_EQ(last_request()["params"], Json::parse(R"({"name":"n","rule":"deny_tool"})"));
  ASSERT_TRUE(run(fc::register_policy(
      client_, {.name = "n", .rule = "require_state", .target = "t", .key = "k", .pattern = "p",
                .value = fc::read_json_argument(R"({"a":[null]})", CallErrc::invalid_policy_value_json)})));
  EXPECT_EQ(last_request()["params"],
            Json::parse(R"({"key":"k","name":"n","pattern":"p","rule":"require_state","target":"t","value":{"a":[null]}})"));
}

TEST_F(RuntimeMethodsTest, RefusalsComeBeforeMalformedArgumentsAndSendNothing) {
  ASSERT_TRUE(run(fc::list_tools(client_)));  // connected
  const std::size_t before = frames_sent();
  const auto unreadable = [](CallErrc kind) { return fc::read_json_argument("{oops", kind); };
  struct Case {
    const char* name;
    std::function<fc::BridgeResult<void>()> call;
    BridgeErrc kind;
    CallErrc text;
  };
  const Case cases[] = {
      {"session policy",
       [&] {
         return run(fc::register_policy(client_, {.name = "n", .rule = "r",
                                                  .value = unreadable(CallErrc::invalid_policy_value_json),
                                                  .session_id = ""}));
       },
       BridgeErrc::runtime_error, CallErrc::session_policy_not_exposed},
      {"policy value",
       [&] {
         return run(fc::register_policy(
             client_, {.name = "n", .rule = "r", .value = unreadable(CallErrc::invalid_policy_value_json)}));
       },
       BridgeErrc::value_error, CallErrc::invalid_policy_value_json},
      {"no tool handler",
       [&]() -> fc::BridgeResult<void> {
         fc::ToolCallBridge tools(std::make_shared<FakeToolSink>(false));
         HALYN_TRY(run(fc::submit_proposal(client_, tools, {.proposal = unreadable(CallErrc::invalid_proposal_json)})));
         return {};
       },
       BridgeErrc::runtime_error, CallErrc::no_tool_handler},
      {"proposal",
       [&]() -> fc::BridgeResult<void> {
         fc::ToolCallBridge tools(std::make_shared<FakeToolSink>(true));
         HALYN_TRY(run(fc::submit_proposal(client_, tools,
                                           {.proposal = unreadable(CallErrc::invalid_proposal_json),
                                            .scope = unreadable(CallErrc::invalid_scope_json)})));
         return {};
       },
       BridgeErrc::value_error, CallErrc::invalid_proposal_json},
      {"scope",
       [&]() -> fc::BridgeResult<void> {
         fc::ToolCallBridge tools(std::make_shared<FakeToolSink>(true));
         HALYN_TRY(run(fc::submit_proposal(client_, tools,
                                           {.proposal = Json::object(), .scope = unreadable(CallErrc::invalid_scope_json)})));
         return {};
       },
       BridgeErrc::value_error, CallErrc::invalid_scope_json},
  };
  for (const Case& c : cases) {
    auto result = c.call();
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind, c.kind) << c.name;
    const std::string_view text = fc::error_format(c.text);
    EXPECT_TRUE(result.error().message.starts_with(text.substr(0, text.find('{')))) << c.name << ": "
                                                                                     << result.error().message;
  }
  EXPECT_EQ(frames_sent(), before);
}

TEST_F(RuntimeMethodsTest, ListingsAnswerAnEmptyArrayWhenTheReplyHasNone) {
  daemon_.script({{"tools.list", {{"result", Json::object()}}}, {"policy.list", {{"result", {{"policies", {1}}}}}}});
  EXPECT_EQ(run(fc::list_tools(client_)), Json::array());
  EXPECT_EQ(run(fc::list_policies(client_)), Json::array({1}));
}

}  // namespace
}  // namespace client_test
