// The bodies of the tokenizer and model-store methods against the test
// daemon: the params each sends, the member it picks out of the result, and
// the route of the model mutations.
#include "halyn/ffi_common/inference.hpp"
#include "halyn/ffi_common/models.hpp"
#include "halyn/testing/daemon_client_fixture.hpp"

namespace inference_models_test {
namespace {

namespace fc = halyn_ffi_common;
using client_test::DaemonClient;
using client_test::Json;
using client_test::run;
using client_test::TestDaemon;
using halyn_testing::DaemonOptions;

class InferenceModelsTest : public client_test::ClientTest {
 protected:
  Json last_params(const TestDaemon& daemon) { return Json::parse(daemon.received_texts().back())["params"]; }
};

struct PickCase {
  const char* what;
  Json result;
  const char* answer;
};

TEST_F(InferenceModelsTest, TokenizeWritesTheTokensMember) {
  const PickCase cases[] = {
      {"ids", Json{{"tokens", {1, 2}}, {"model", "m"}}, "[1,2]"},
      {"no tokens", Json::object(), "null"},
      {"null tokens", Json{{"tokens", nullptr}}, "null"},
      {"not an object", Json::array({1}), "null"},
      {"another shape", Json{{"tokens", {{"b", 1}, {"a", "x"}}}}, R"({"a":"x","b":1})"},
  };
  for (const PickCase& c : cases) {
    TestDaemon daemon(DaemonOptions{.script = {{"tokenize", {{"result", c.result}}}}});
    EXPECT_EQ(run(fc::inference::tokenize(client_for(daemon), "m", "t")), c.answer) << c.what;
    EXPECT_EQ(last_params(daemon), Json::parse(R"({"model":"m","text":"t"})")) << c.what;
  }
}

TEST_F(InferenceModelsTest, DetokenizeAnswersTheTextMemberByteForByte) {
  const PickCase cases[] = {
      {"text", Json{{"text", " a\xc3\xa9\n "}}, " a\xc3\xa9\n "},
      {"null text", Json{{"text", nullptr}}, ""},
      {"number", Json{{"text", 5}}, ""},
      {"not an object", Json("text"), ""},
  };
  for (const PickCase& c : cases) {
    TestDaemon daemon(DaemonOptions{.script = {{"detokenize", {{"result", c.result}}}}});
    EXPECT_EQ(run(fc::inference::detokenize(client_for(daemon), "m", {0, 4294967295u})), c.answer) << c.what;
    EXPECT_EQ(last_params(daemon), Json::parse(R"({"model":"m","tokens":[0,4294967295]})")) << c.what;
  }
}

TEST_F(InferenceModelsTest, DaemonErrorsKeepTheirText) {
  TestDaemon daemon(DaemonOptions{.script = {{"tokenize", {{"error", {{"code", -32000}, {"message", "remote"}}}}}}});
  auto outcome = run(fc::inference::tokenize(client_for(daemon), "m", "t"));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, fc::BridgeErrc::runtime_error);
  EXPECT_EQ(outcome.error().message, "-32000 remote");
}

TEST_F(InferenceModelsTest, TheStreamRefusalIsARuntimeError) {
  auto refused = fc::inference::infer_stream();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, fc::BridgeErrc::runtime_error);
  EXPECT_EQ(refused.error().message.size(), 221u);
}

TEST_F(InferenceModelsTest, PullModelGoesOnAHostConnectionAndAnswersThePath) {
  const PickCase cases[] = {
      {"path", Json{{"path", "/m/x"}, {"size", 1}}, "/m/x"},
      {"path not text", Json{{"path", 5}}, R"({"path":5})"},
      {"no path", Json{{"z", 1}, {"a", nullptr}}, R"({"a":null,"z":1})"},
      {"not an object", Json("/m/x"), R"("/m/x")"},
  };
  for (const PickCase& c : cases) {
    TestDaemon daemon(DaemonOptions{.config = {{"auth", {{"host_token", "host-secret"}, {"host_methods", {"models.pull"}}}}},
                                    .script = {{"models.pull", {{"result", c.result}}}}});
    auto client = DaemonClient::build({.url = daemon.url(), .explicit_host_token = "host-secret"});
    EXPECT_EQ(run(fc::models::pull_model(client, "x")), c.answer) << c.what;
    EXPECT_EQ(last_params(daemon), Json::parse(R"({"name":"x"})")) << c.what;
  }
}

}  // namespace
}  // namespace inference_models_test
