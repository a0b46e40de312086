// The memory, state and event bodies against the test daemon: what always
// goes out, what never does, and the reads that answer a neutral value.
#include <string>
#include <vector>

#include "halyn/ffi_common/events.hpp"
#include "halyn/ffi_common/memory.hpp"
#include "halyn/ffi_common/state.hpp"
#include "halyn/testing/daemon_client_fixture.hpp"

namespace memory_state_events_test {
namespace {

namespace fc = halyn_ffi_common;
using client_test::ClientTest;
using client_test::Json;
using client_test::run;
using fc::BridgeErrc;
using fc::CallErrc;

class BodiesTest : public ClientTest {
 protected:
  BodiesTest() : client_(client_for(daemon_)) {}

  std::vector<Json> requests_of(std::string_view method) const {
    std::vector<Json> found;
    for (const auto& text : daemon_.received_texts()) {
      Json frame = Json::parse(text);
      if (frame.value("method", "") == method) found.push_back(frame);
    }
    return found;
  }

  halyn_testing::TestDaemon daemon_;
  std::shared_ptr<halyn_daemon_client::DaemonClient> client_;
};

TEST_F(BodiesTest, AGivenKindIsSentEvenWhenEmpty) {
  daemon_.script({{"memory.add_fact", {{"result", 9}}}});
  EXPECT_EQ(run(fc::memory::add_fact(client_, {.subject = "s", .body = "b", .kind = ""})).value(), 9u);
  auto sent = requests_of("memory.add_fact");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["params"], (Json{{"body", "b"}, {"kind", ""}, {"subject", "s"}}));
}

TEST_F(BodiesTest, MalformedJsonTextsAreRuntimeErrorsAndSendNothing) {
  const auto unreadable = [](CallErrc kind) { return fc::read_json_argument("{oops", kind); };
  struct Case {
    std::string prefix;
    fc::BridgeResult<void> outcome;
  };
  std::vector<Case> cases;
  cases.push_back({"invalid value JSON for state.set: ",
                   run(fc::state::set(client_, "k", unreadable(CallErrc::invalid_state_value_json), "t"))});
  auto retention = run(fc::events::retention(client_, unreadable(CallErrc::invalid_retention_policy_json)));
  cases.push_back({"invalid retention policy JSON: ",
                   retention ? fc::BridgeResult<void>() : std::unexpected(retention.error())});
  for (const auto& c : cases) {
    ASSERT_FALSE(c.outcome) << c.prefix;
    EXPECT_EQ(c.outcome.error().kind, BridgeErrc::runtime_error) << c.prefix;
    EXPECT_TRUE(c.outcome.error().message.starts_with(c.prefix)) << c.outcome.error().message;
  }
  // Not even a connection was opened.
  EXPECT_TRUE(daemon_.connections(0, std::chrono::milliseconds(0)).empty());
}

TEST_F(BodiesTest, ReadsAnswerNeutralValuesWhenTheRequestFails) {
  daemon_.script({{"state.get", {{"error", {{"code", -32000}, {"message", "down"}}}}},
                  {"state.exists", {{"error", {{"code", -32000}, {"message", "down"}}}}},
                  {"state.keys", {{"result", Json{{"a", 1}}}}}});
  auto unreachable = halyn_daemon_client::DaemonClient::build(
      {.url = "ws://127.0.0.1:" + std::to_string(halyn_testing::closed_port())});
  for (const auto& client : {client_, unreachable}) {
    EXPECT_EQ(run(fc::state::get(client, "k", std::nullopt)).value(), "null");
    EXPECT_EQ(run(fc::state::exists(client, "k", std::nullopt)).value(), false);
    EXPECT_EQ(run(fc::state::keys(client, std::nullopt)).value(), std::vector<std::string>{});
  }
  auto snapshot = run(fc::state::snapshot(unreachable, std::nullopt));
  ASSERT_FALSE(snapshot);
  EXPECT_EQ(snapshot.error().kind, BridgeErrc::runtime_error);
}

}  // namespace
}  // namespace memory_state_events_test
