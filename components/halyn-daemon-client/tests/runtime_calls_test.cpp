// The shared daemon-backed method bodies against the test daemon: the request
// each one sends, how results are shaped, and argument errors that send nothing.
#include "client_fixture.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/daemon_client/runtime_calls.hpp"

namespace client_test {
namespace {

namespace dc = halyn_daemon_client;
using dc::CallErrc;
using Kind = dc::CallFailureClass;
using halyn_testing::DaemonOptions;

class RuntimeCallsTest : public ClientTest {
 protected:
  RuntimeCallsTest()
      : daemon_(DaemonOptions{.script = {{"infer", {{"result", {{"text", "hi"}, {"usage", {{"tokens", 3}}}}}}},
                                         {"classify", {{"result", {{"label", "a"}}}}},
                                         {"models.route", {{"result", {{"model", "m"}}}}}}}),
        client_(client_for(daemon_)) {}

  // The params of the last request the daemon received.
  Json last_params() { return Json::parse(daemon_.received_texts().back())["params"]; }
  std::size_t frames_sent() { return daemon_.received_texts(std::nullopt, 0, 0ms).size(); }

  TestDaemon daemon_;
  std::shared_ptr<DaemonClient> client_;
};

void expect_failure(const dc::CallResult<std::string>& result, Kind kind, std::string_view start) {
  ASSERT_FALSE(result.has_value()) << *result;
  EXPECT_EQ(dc::failure_class(result.error().kind), kind) << result.error().message;
  EXPECT_TRUE(result.error().message.starts_with(start)) << result.error().message;
}

TEST_F(RuntimeCallsTest, InferSendsTheGenerationRequestAndAnswersItsText) {
  EXPECT_EQ(dc::infer(client_, "p", std::nullopt, std::nullopt, std::nullopt), "hi");
  EXPECT_EQ(last_params(), Json::parse(R"({"intent":null,"model":null,"params":{"max_tokens":4096},"prompt":"p"})"));

  EXPECT_EQ(dc::infer(client_, "p", "m1", 0, "   "), "hi");
  EXPECT_EQ(last_params(), Json::parse(R"({"intent":null,"model":"m1","params":{"max_tokens":0},"prompt":"p"})"));

  ASSERT_TRUE(dc::infer(client_, "p", std::nullopt, 7, R"(["local"])"));
  EXPECT_EQ(last_params()["intent"], Json::array({"local"}));
}

TEST_F(RuntimeCallsTest, InferAnswersEmptyTextWhenTheResultHasNone) {
  for (const Json& result : {Json{{"text", nullptr}}, Json::object(), Json{{"text", 5}}, Json::array({"x"})}) {
    daemon_.script({{"infer", {{"result", result}}}});
    EXPECT_EQ(dc::infer(client_, "p", std::nullopt, std::nullopt, std::nullopt), "") << result;
  }
}

TEST_F(RuntimeCallsTest, InferTrackedSendsEveryMemberAndAnswersTheWholeResult) {
  auto tracked = dc::infer_tracked(client_, {.prompt = "p"});
  EXPECT_EQ(tracked, R"({"text":"hi","usage":{"tokens":3}})");
  EXPECT_EQ(last_params(), Json::parse(R"({"context":null,"images":null,"intent":null,"messages":null,"model":null,
      "params":{"max_tokens":4096,"parallel_tool_calls":null,"tool_choice":null},"prompt":"p","tools":null})"));

  ASSERT_TRUE(dc::infer_tracked(client_, {.prompt = "p", .model = "m", .max_tokens = 9, .context = "c",
                                          .tools_json = "[1]", .messages_json = R"([{"role":"user"}])",
                                          .tool_choice = "auto", .parallel_tool_calls = false,
                                          .intent_json = R"({"task":"t"})", .images_json = "[]"}));
  EXPECT_EQ(last_params(), Json::parse(R"({"context":"c","images":[],"intent":{"task":"t"},"messages":[{"role":"user"}],
      "model":"m","params":{"max_tokens":9,"parallel_tool_calls":false,"tool_choice":"auto"},"prompt":"p","tools":[1]})"));
}

TEST_F(RuntimeCallsTest, MalformedArgumentsFailInOrderAndSendNothing) {
  ASSERT_TRUE(dc::infer(client_, "p", std::nullopt, std::nullopt, std::nullopt));  // connected
  const std::size_t before = frames_sent();

  expect_failure(dc::infer(client_, "p", std::nullopt, std::nullopt, "{"), Kind::invalid_argument,
                 "invalid IntentHint JSON: ");
  expect_failure(dc::route_model(client_, "p", "{"), Kind::invalid_argument, "invalid IntentHint JSON: ");
  expect_failure(dc::infer_tracked(client_, {.prompt = "p", .tools_json = ""}), Kind::invalid_argument,
                 "invalid tools JSON: ");
  expect_failure(dc::infer_tracked(client_, {.prompt = "p", .tools_json = "x", .messages_json = "x",
                                             .intent_json = "x", .images_json = "x"}),
                 Kind::invalid_argument, "invalid tools JSON: ");
  expect_failure(dc::infer_tracked(client_, {.prompt = "p", .messages_json = " ", .intent_json = "x", .images_json = "x"}),
                 Kind::invalid_argument, "invalid messages JSON: ");
  expect_failure(dc::infer_tracked(client_, {.prompt = "p", .intent_json = "x", .images_json = "x"}),
                 Kind::invalid_argument, "invalid images JSON: ");
  expect_failure(dc::infer_tracked(client_, {.prompt = "p", .intent_json = "[1,"}), Kind::invalid_argument,
                 "invalid IntentHint JSON: ");
  expect_failure(dc::infer_tracked_with_request(client_, "{\"prompt\":"), Kind::failed,
                 "invalid GenerateRequest JSON: ");
  expect_failure(dc::daemon_call(client_, "echo", "{"), Kind::invalid_argument, "invalid params JSON for daemon_call: ");
  expect_failure(dc::daemon_call_host_management(client_, "auth.status", "nope"), Kind::invalid_argument,
                 "invalid params JSON for daemon_call_host_management: ");

  EXPECT_EQ(frames_sent(), before);
}

TEST_F(RuntimeCallsTest, InferTrackedWithRequestSendsAnyJsonDocumentUnchanged) {
  EXPECT_EQ(dc::infer_tracked_with_request(client_, "[]"), R"({"text":"hi","usage":{"tokens":3}})");
  EXPECT_EQ(last_params(), Json::array());
  ASSERT_TRUE(dc::infer_tracked_with_request(client_, R"({"prompt":"p","params":{"strict_model":true}})"));
  EXPECT_EQ(last_params(), Json::parse(R"({"params":{"strict_model":true},"prompt":"p"})"));
}

TEST_F(RuntimeCallsTest, ClassifyAndRouteLeaveAbsentMembersOut) {
  EXPECT_EQ(dc::classify(client_, "t", {"a", "b"}, std::nullopt), R"({"label":"a"})");
  EXPECT_EQ(last_params(), Json::parse(R"({"labels":["a","b"],"text":"t"})"));
  ASSERT_TRUE(dc::classify(client_, "t", {}, "m"));
  EXPECT_EQ(last_params(), Json::parse(R"({"labels":[],"model":"m","text":"t"})"));

  EXPECT_EQ(dc::route_model(client_, "p", "  "), R"({"model":"m"})");
  EXPECT_EQ(last_params(), Json::parse(R"({"prompt":"p"})"));
  ASSERT_TRUE(dc::route_model(client_, "p", R"({"exclude_models":["x"]})"));
  EXPECT_EQ(last_params(), Json::parse(R"({"intent":{"exclude_models":["x"]},"prompt":"p"})"));
}

TEST_F(RuntimeCallsTest, DaemonErrorsAreRuntimeErrorsExceptForTheGenericCalls) {
  const Json error = {{"code", -32601}, {"message", "method not found: nope"}, {"data", {{"hint", {1, "x"}}}}};
  daemon_.script({{"infer", {{"error", error}}}, {"nope", {{"error", error}}}});

  auto inferred = dc::infer(client_, "p", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(inferred);
  EXPECT_EQ(dc::failure_class(inferred.error().kind), Kind::failed);
  EXPECT_EQ(inferred.error().message, "-32601 method not found: nope");

  auto generic = dc::daemon_call(client_, "nope", "null");
  ASSERT_FALSE(generic);
  EXPECT_EQ(dc::failure_class(generic.error().kind), Kind::daemon);
  EXPECT_EQ(generic.error().message, "method not found: nope");
  ASSERT_TRUE(generic.error().call && generic.error().call->rpc_error());
  EXPECT_EQ(*generic.error().call->rpc_error(),
            (halyn_proto::DaemonRpcError{-32601, "method not found: nope", error["data"]}));
  EXPECT_EQ(last_params(), Json());

  EXPECT_EQ(dc::daemon_call(client_, "echo", R"({"b":1,"a":[1.0,2]})"), R"({"a":[1.0,2],"b":1})");
}

TEST_F(RuntimeCallsTest, ATransportFailureIsARuntimeError) {
  auto gone = DaemonClient::build("ws://127.0.0.1:" + std::to_string(halyn_testing::closed_port()), std::nullopt,
                                  std::nullopt, false, {});
  expect_failure(dc::daemon_call(gone, "echo", "{}"), Kind::failed, "connect daemon at ws://127.0.0.1:");
}

// Blocking from a thread that already drives the runtime is a caller bug: it
// must reach the binding's panic guard as its own kind, not read as a failed call.
TEST_F(RuntimeCallsTest, ReentryFromTheRuntimeIsNotACallFailure) {
  auto expect_reentry = [](const dc::CallResult<std::string>& result) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, CallErrc::reentry) << result.error().message;
  };
  halyn_core::block_on([&]() -> boost::asio::awaitable<void> {
    expect_reentry(dc::daemon_call(client_, "echo", "{}"));
    expect_reentry(dc::infer(client_, "p", std::nullopt, std::nullopt, std::nullopt));
    co_return;
  }());
}

}  // namespace
}  // namespace client_test
