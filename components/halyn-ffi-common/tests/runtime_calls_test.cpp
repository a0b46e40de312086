// The shared daemon-backed bodies against the test daemon: the request each
// one sends, how results are shaped, and how failures map onto the kinds the
// bindings raise.
#include "halyn/testing/daemon_client_fixture.hpp"
#include "halyn/ffi_common/json_argument.hpp"
#include "halyn/ffi_common/runtime_calls.hpp"

namespace client_test {
namespace {

namespace fc = halyn_ffi_common;
using fc::BridgeErrc;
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

template <class T>
void expect_failure(const fc::BridgeResult<T>& result, BridgeErrc kind, std::string_view start) {
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, kind) << result.error().message;
  EXPECT_TRUE(result.error().message.starts_with(start)) << result.error().message;
}

// Each JSON argument as the binding reads it from text.
std::optional<fc::JsonArgument> read(const char* text, fc::CallErrc kind) {
  return fc::read_optional_json_argument(text ? std::optional<std::string>(text) : std::nullopt, kind);
}
std::optional<fc::JsonArgument> tools(const char* text) { return read(text, fc::CallErrc::invalid_tools_json); }
std::optional<fc::JsonArgument> messages(const char* text) { return read(text, fc::CallErrc::invalid_messages_json); }
std::optional<fc::JsonArgument> images(const char* text) { return read(text, fc::CallErrc::invalid_images_json); }
std::optional<fc::JsonArgument> intent(const char* text) {
  return fc::read_intent_hint(text ? std::optional<std::string>(text) : std::nullopt);
}

TEST_F(RuntimeCallsTest, InferSendsTheGenerationRequestAndAnswersItsText) {
  EXPECT_EQ(run(fc::infer(client_, {.prompt = "p"})), "hi");
  EXPECT_EQ(last_params(), Json::parse(R"({"intent":null,"model":null,"params":{"max_tokens":4096},"prompt":"p"})"));

  EXPECT_EQ(run(fc::infer(client_, {.prompt = "p", .model = "m1", .max_tokens = 0, .intent = intent("   ")})), "hi");
  EXPECT_EQ(last_params(), Json::parse(R"({"intent":null,"model":"m1","params":{"max_tokens":0},"prompt":"p"})"));

  ASSERT_TRUE(run(fc::infer(client_, {.prompt = "p", .max_tokens = 7, .intent = intent(R"(["local"])")})));
  EXPECT_EQ(last_params()["intent"], Json::array({"local"}));
}

TEST_F(RuntimeCallsTest, InferAnswersEmptyTextWhenTheResultHasNone) {
  for (const Json& result : {Json{{"text", nullptr}}, Json::object(), Json{{"text", 5}}, Json::array({"x"})}) {
    daemon_.script({{"infer", {{"result", result}}}});
    EXPECT_EQ(run(fc::infer(client_, {.prompt = "p"})), "") << result;
  }
}

TEST_F(RuntimeCallsTest, InferTrackedSendsEveryMemberAndAnswersTheWholeResult) {
  auto tracked = run(fc::infer_tracked(client_, {.prompt = "p"}));
  EXPECT_EQ(tracked, Json::parse(R"({"text":"hi","usage":{"tokens":3}})"));
  EXPECT_EQ(last_params(), Json::parse(R"({"context":null,"images":null,"intent":null,"messages":null,"model":null,
      "params":{"max_tokens":4096,"parallel_tool_calls":null,"tool_choice":null},"prompt":"p","tools":null})"));

  ASSERT_TRUE(run(fc::infer_tracked(
      client_, {.prompt = "p", .model = "m", .max_tokens = 9, .context = "c", .tools = Json::array({1}),
                .messages = Json::parse(R"([{"role":"user"}])"), .tool_choice = "auto",
                .parallel_tool_calls = false, .intent = Json{{"task", "t"}}, .images = Json::array()})));
  EXPECT_EQ(last_params(), Json::parse(R"({"context":"c","images":[],"intent":{"task":"t"},"messages":[{"role":"user"}],
      "model":"m","params":{"max_tokens":9,"parallel_tool_calls":false,"tool_choice":"auto"},"prompt":"p","tools":[1]})"));
}

TEST_F(RuntimeCallsTest, ContextMethodsSendThePromptAgainAsTheContextQuery) {
  const Json request = Json::parse(
      R"({"context_query":"p","intent":{"task":"t"},"model":"m","params":{"max_tokens":5},"prompt":"p"})");
  const fc::InferArgs args{.prompt = "p", .model = "m", .max_tokens = 5, .intent = intent(R"({"task":"t"})")};
  EXPECT_EQ(run(fc::infer_with_context(client_, args)), "hi");
  EXPECT_EQ(last_params(), request);
  EXPECT_EQ(run(fc::infer_with_context_tracked(client_, args)), Json::parse(R"({"text":"hi","usage":{"tokens":3}})"));
  EXPECT_EQ(last_params(), request);

  daemon_.script({{"infer", {{"result", {{"text", nullptr}}}}}});
  EXPECT_EQ(run(fc::infer_with_context(client_, {.prompt = "p"})), "");
  const std::size_t before = frames_sent();
  expect_failure(run(fc::infer_with_context_tracked(client_, {.prompt = "p", .intent = intent("[")})),
                 BridgeErrc::value_error, "invalid IntentHint JSON: ");
  EXPECT_EQ(frames_sent(), before);
}

TEST_F(RuntimeCallsTest, MalformedArgumentsFailInOrderAndSendNothing) {
  ASSERT_TRUE(run(fc::infer(client_, {.prompt = "p"})));  // connected
  const std::size_t before = frames_sent();

  expect_failure(run(fc::infer(client_, {.prompt = "p", .intent = intent("{")})), BridgeErrc::value_error,
                 "invalid IntentHint JSON: ");
  expect_failure(run(fc::route_model(client_, "p", intent("{"))), BridgeErrc::value_error, "invalid IntentHint JSON: ");
  expect_failure(run(fc::infer_tracked(client_, {.prompt = "p", .tools = tools("")})), BridgeErrc::value_error,
                 "invalid tools JSON: ");
  expect_failure(run(fc::infer_tracked(client_, {.prompt = "p", .tools = tools("x"), .messages = messages("x"),
                                                 .intent = intent("x"), .images = images("x")})),
                 BridgeErrc::value_error, "invalid tools JSON: ");
  expect_failure(run(fc::infer_tracked(client_, {.prompt = "p", .messages = messages(" "), .intent = intent("x"),
                                                 .images = images("x")})),
                 BridgeErrc::value_error, "invalid messages JSON: ");
  expect_failure(run(fc::infer_tracked(client_, {.prompt = "p", .intent = intent("x"), .images = images("x")})),
                 BridgeErrc::value_error, "invalid images JSON: ");
  expect_failure(run(fc::infer_tracked(client_, {.prompt = "p", .intent = intent("[1,")})), BridgeErrc::value_error,
                 "invalid IntentHint JSON: ");
  expect_failure(run(fc::infer_tracked_with_request(
                     client_, fc::read_json_argument("{\"prompt\":", fc::CallErrc::invalid_request_json))),
                 BridgeErrc::runtime_error, "invalid GenerateRequest JSON: ");
  expect_failure(run(fc::daemon_call(client_, "echo",
                                     fc::read_json_argument("{", fc::CallErrc::invalid_params_json, "daemon_call"))),
                 BridgeErrc::value_error, "invalid params JSON for daemon_call: ");
  expect_failure(run(fc::daemon_call_host_management(
                     client_, "auth.status",
                     fc::read_json_argument("nope", fc::CallErrc::invalid_params_json, "daemon_call_host_management"))),
                 BridgeErrc::value_error, "invalid params JSON for daemon_call_host_management: ");
  // The project's reader, whose messages read alike everywhere.
  EXPECT_EQ(fc::read_json_argument("", fc::CallErrc::invalid_params_json, "daemon_call").error().message,
            "invalid params JSON for daemon_call: EOF while parsing a value at line 1 column 0");

  EXPECT_EQ(frames_sent(), before);
}

TEST_F(RuntimeCallsTest, InferTrackedWithRequestSendsAnyJsonDocumentUnchanged) {
  EXPECT_EQ(run(fc::infer_tracked_with_request(client_, Json::array())),
            Json::parse(R"({"text":"hi","usage":{"tokens":3}})"));
  EXPECT_EQ(last_params(), Json::array());
  ASSERT_TRUE(run(fc::infer_tracked_with_request(client_, Json::parse(R"({"prompt":"p","params":{"strict_model":true}})"))));
  EXPECT_EQ(last_params(), Json::parse(R"({"params":{"strict_model":true},"prompt":"p"})"));
}

TEST_F(RuntimeCallsTest, ClassifyAndRouteLeaveAbsentMembersOut) {
  EXPECT_EQ(run(fc::classify(client_, "t", {"a", "b"}, std::nullopt)), Json::parse(R"({"label":"a"})"));
  EXPECT_EQ(last_params(), Json::parse(R"({"labels":["a","b"],"text":"t"})"));
  ASSERT_TRUE(run(fc::classify(client_, "t", {}, "m")));
  EXPECT_EQ(last_params(), Json::parse(R"({"labels":[],"model":"m","text":"t"})"));

  EXPECT_EQ(run(fc::route_model(client_, "p", std::nullopt)), Json::parse(R"({"model":"m"})"));
  EXPECT_EQ(last_params(), Json::parse(R"({"prompt":"p"})"));
  ASSERT_TRUE(run(fc::route_model(client_, "p", Json::parse(R"({"exclude_models":["x"]})"))));
  EXPECT_EQ(last_params(), Json::parse(R"({"intent":{"exclude_models":["x"]},"prompt":"p"})"));
}

TEST_F(RuntimeCallsTest, DaemonErrorsAreRuntimeErrorsExceptForTheGenericCalls) {
  const Json error = {{"code", -32601}, {"message", "method not found: nope"}, {"data", {{"hint", {1, "x"}}}}};
  daemon_.script({{"infer", {{"error", error}}}, {"nope", {{"error", error}}}});

  auto inferred = run(fc::infer(client_, {.prompt = "p"}));
  ASSERT_FALSE(inferred);
  EXPECT_EQ(inferred.error().kind, BridgeErrc::runtime_error);
  EXPECT_EQ(inferred.error().message, "-32601 method not found: nope");

  auto generic = run(fc::daemon_call(client_, "nope", nullptr));
  ASSERT_FALSE(generic);
  EXPECT_EQ(generic.error().kind, BridgeErrc::daemon_rpc_error);
  EXPECT_EQ(generic.error().message, "method not found: nope");
  ASSERT_TRUE(generic.error().rpc);
  EXPECT_EQ(*generic.error().rpc, (halyn_proto::DaemonRpcError{-32601, "method not found: nope", error["data"]}));
  EXPECT_EQ(last_params(), Json());

  EXPECT_EQ(run(fc::daemon_call(client_, "echo", Json::parse(R"({"b":1,"a":[1.0,2]})"))),
            Json::parse(R"({"a":[1.0,2],"b":1})"));
}

TEST_F(RuntimeCallsTest, ATransportFailureIsARuntimeError) {
  auto gone = DaemonClient::build({.url = "ws://127.0.0.1:" + std::to_string(halyn_testing::closed_port())});
  expect_failure(run(fc::daemon_call(gone, "echo", Json::object())), BridgeErrc::runtime_error,
                 "connect daemon at ws://127.0.0.1:");
}

TEST_F(RuntimeCallsTest, HostManagementRefusalsAreRuntimeErrors) {
  expect_failure(run(fc::daemon_call_host_management(client_, "memory.query", Json::object())),
                 BridgeErrc::runtime_error, "memory.query is not a host-management method");
}

}  // namespace
}  // namespace client_test
