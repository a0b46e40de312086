// The coding-agent bodies against the test daemon: the requests each sends,
// in order, and what it answers; the two-step calls from many threads at once
// on one client.
#include <functional>
#include <thread>
#include <vector>

#include "halyn/ffi_common/coder.hpp"
#include "halyn/testing/daemon_client_fixture.hpp"

namespace coder_test {
namespace {

namespace fc = halyn_ffi_common;
namespace coder = fc::coder;
using client_test::ClientTest;
using client_test::run;
using halyn_testing::DaemonOptions;
using halyn_testing::TestDaemon;
using Json = halyn_core::json::Json;
using namespace std::chrono_literals;

Json echo_script(Json session) {
  return {{"coder.get", {{"result", std::move(session)}}},
          {"coder.start", {{"echo", true}}},
          {"coder.respond", {{"echo", true}}},
          {"coder.approve_merge", {{"echo", true}}}};
}

class CoderTest : public ClientTest {
 protected:
  CoderTest()
      : daemon_(DaemonOptions{.script = echo_script({{"steering_available", true},
                                                     {"checkout_delivery_available", true}})}),
        client_(client_for(daemon_)) {}

  // "method params" of every coder request on the latest connection, which
  // `client` holds, in order.
  std::vector<std::string> requests(const fc::Client& client) {
    run(halyn_core::on_calling_thread(client->call("echo", Json())));
    std::vector<std::string> found;
    for (const auto& text : daemon_.received_texts(std::nullopt, 0, 0ms)) {
      Json frame = Json::parse(text);
      std::string method = frame.value("method", "");
      if (method.starts_with("coder.")) found.push_back(method + " " + frame["params"].dump());
    }
    return found;
  }

  TestDaemon daemon_;
  std::shared_ptr<halyn_daemon_client::DaemonClient> client_;
};

TEST_F(CoderTest, StartSendsItsParamsAndAnswersTheEchoedResult) {
  auto answer = run(coder::start(client_, "r", "i",
                                 {.contract_json = Json::object(), .engine = " e ", .workers = std::vector<std::string>{}}));
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(*answer, R"({"contract":{},"engine":"e","intent":"i","repo":"r"})");

  auto refused = run(coder::start(
      client_, "r", "i",
      {.contract_json = fc::read_json_argument("", fc::CallErrc::invalid_contract_json),
       .lattice_json = fc::read_json_argument("{", fc::CallErrc::invalid_node_json)}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "invalid contract JSON: EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(requests(client_), std::vector<std::string>{R"(coder.start {"contract":{},"engine":"e","intent":"i","repo":"r"})"});
}

TEST_F(CoderTest, PreChecksReadTheSessionOnceAndOnlyWhenNeeded) {
  struct Case {
    const char* what;
    Json session;
    std::function<fc::BridgeOutcome<std::string>(fc::Client)> call;
    std::vector<std::string> sent;
    std::string error;  // empty: the call succeeds
  };
  const std::string get = R"(coder.get {"session_id":"s"})";
  const std::vector<Case> cases = {
      {"steer offered", {{"steering_available", true}},
       [](fc::Client c) { return coder::respond_with_steering(std::move(c), "s", "t", true); },
       {get, R"(coder.respond {"session_id":"s","steer":true,"text":"t"})"}},
      {"steer refused", {{"steering_available", "true"}},
       [](fc::Client c) { return coder::respond_with_steering(std::move(c), "s", "t", true); },
       {get},
       std::string(fc::error_format(fc::CallErrc::steering_unavailable))},
      {"checkout offered", {{"checkout_delivery_available", true}},
       [](fc::Client c) { return coder::approve_merge_to(std::move(c), "s", true, std::nullopt, "checkout"); },
       {get, R"(coder.approve_merge {"approve":true,"delivery":"checkout","session_id":"s"})"}},
      {"checkout refused", Json::array({true}),
       [](fc::Client c) { return coder::approve_merge_to(std::move(c), "s", true, false, "checkout"); },
       {get},
       std::string(fc::error_format(fc::CallErrc::checkout_unavailable))},
      {"finding accepted", Json(),
       [](fc::Client c) { return coder::approve_merge_to(std::move(c), "s", true, true, "checkout"); },
       {R"(coder.approve_merge {"accept_finding":true,"approve":true,"delivery":"checkout","session_id":"s"})"}},
      {"unknown delivery", Json(),
       [](fc::Client c) { return coder::approve_merge_to(std::move(c), "s", true, std::nullopt, "Branch"); },
       {},
       std::string(fc::error_format(fc::CallErrc::unknown_delivery))},
  };
  for (const Case& c : cases) {
    daemon_.script(echo_script(c.session));
    auto client = client_for(daemon_);
    auto answer = run(c.call(client));
    if (c.error.empty()) {
      EXPECT_TRUE(answer) << c.what << ": " << answer.error().message;
    } else {
      ASSERT_FALSE(answer) << c.what;
      EXPECT_EQ(answer.error().kind, fc::BridgeErrc::runtime_error) << c.what;
      EXPECT_EQ(answer.error().message, c.error) << c.what;
    }
    EXPECT_EQ(requests(client), c.sent) << c.what;
  }
}

TEST_F(CoderTest, TwoStepCallsFromManyThreadsEachGetTheirOwnAnswer) {
  constexpr int kThreads = 8;
  std::vector<fc::BridgeResult<std::string>> answers(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        const std::string id = "s" + std::to_string(i);
        answers[i] = i % 2 == 0 ? run(halyn_core::on_calling_thread(
                                      coder::respond_with_steering(client_, id, "t", true)))
                                : run(coder::approve_merge_to(client_, id, true, std::nullopt, "checkout"));
      });
    }
  }
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_TRUE(answers[i]) << i << ": " << answers[i].error().message;
    EXPECT_EQ(Json::parse(*answers[i])["session_id"], "s" + std::to_string(i));
  }
}

}  // namespace
}  // namespace coder_test
