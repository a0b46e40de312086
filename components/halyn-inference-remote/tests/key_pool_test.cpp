#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <map>

#include "halyn/core/json.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/inference/key_pool/key_pool.hpp"
#include "halyn/testing/manual_clock.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"
#include "run_awaitable.hpp"

namespace key_pool_test {

using halyn_core::SecretText;
using halyn_inference::key_pool::EndpointKeys;
using halyn_inference::key_pool::KeyPool;
using halyn_inference::key_pool::KeyResolver;
using halyn_testing::ManualWallClock;
using inference_tests::run_awaitable;

KeyResolver resolver_of(std::map<std::string, std::string, std::less<>>& values) {
  return [&values](std::string_view name) -> std::optional<SecretText> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return SecretText(it->second);
  };
}

std::vector<std::string> labels_of(const EndpointKeys& keys) {
  std::vector<std::string> out;
  for (const auto& k : keys.keys()) out.push_back(k.label);
  return out;
}

TEST(ExpandMultiKey, Segments) {
  const struct {
    std::string value;
    std::vector<std::pair<std::string, std::string>> pairs;
  } cases[] = {
      {"  solo  ", {{"VAR", "solo"}}},
      {"k1 , k2,", {{"VAR[0]", "k1"}, {"VAR[1]", "k2"}}},
      {"a,,b", {{"VAR[0]", "a"}, {"VAR[2]", "b"}}},
      {",", {}},
  };
  for (const auto& c : cases) {
    auto pairs = halyn_inference::key_pool::expand_multi_key("VAR", SecretText(c.value));
    ASSERT_EQ(pairs.size(), c.pairs.size()) << c.value;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      EXPECT_EQ(pairs[i].label, c.pairs[i].first);
      EXPECT_EQ(pairs[i].key.reveal(), c.pairs[i].second);
    }
  }
}

TEST(EndpointKeys, RegistrationOnlyAdds) {
  ManualWallClock clock;
  std::map<std::string, std::string, std::less<>> values = {{"A", "a0, a1"}, {"B", "b"}};
  EndpointKeys keys({"A", "B", "A", "MISSING"}, resolver_of(values), clock);
  EXPECT_EQ(labels_of(keys), (std::vector<std::string>{"A[0]", "A[1]", "B"}));
  values["A"] = "changed, a1, a2";
  values["B"] = "other";
  keys.add({"A", "B"}, resolver_of(values));
  EXPECT_EQ(labels_of(keys), (std::vector<std::string>{"A[0]", "A[1]", "B", "A[2]"}));
  EXPECT_EQ(keys.keys()[0].key.reveal(), "a0");
  EXPECT_EQ(keys.keys()[2].key.reveal(), "b");
  EXPECT_EQ(keys.stats().size(), 4u);
}

TEST(EndpointKeys, LeaseSequences) {
  ManualWallClock clock;
  std::map<std::string, std::string, std::less<>> values = {{"K", "k0,k1,k2"}};
  EndpointKeys keys({"K"}, resolver_of(values), clock);
  const std::vector<std::string> expected = {"K[0]", "K[1]", "K[2]"};
  for (const auto& label : expected) {
    auto lease = keys.lease();
    ASSERT_TRUE(lease);
    EXPECT_EQ(lease->env_var, label);
    EXPECT_EQ(keys.next_index(), 1u);
  }
  // Each key now has one request in flight and none completed (1000 each):
  // the tie goes to the first registered, which then scores 2000.
  EXPECT_EQ(keys.lease()->env_var, "K[0]");
  // K[1] completes 100 tokens with nothing in flight: 100.
  keys.report_success("K[1]", 5, 60, 40);
  auto lease = keys.lease();
  ASSERT_TRUE(lease);
  EXPECT_EQ(lease->env_var, "K[1]");
  EXPECT_EQ(keys.stats().at("K[0]").in_flight, 2u);
  EXPECT_EQ(keys.stats().at("K[0]").total_requests, 2u);
  EXPECT_EQ(keys.lease()->env_var, "K[1]");  // 100 + 1 x 100 = 200, below 1000 and 2000
}

TEST(EndpointKeys, CoolingKeyLeavesFreshKeysRoundRobin) {
  ManualWallClock clock;
  std::map<std::string, std::string, std::less<>> values = {{"K", "k0,k1,k2"}};
  EndpointKeys keys({"K"}, resolver_of(values), clock);
  EXPECT_EQ(keys.lease()->env_var, "K[0]");
  keys.report_failure("K[0]", true);
  // K[0] cools; K[1] and K[2] are fresh: position next_index (1) mod 2.
  EXPECT_EQ(keys.lease()->env_var, "K[2]");
  EXPECT_EQ(keys.next_index(), 2u);
  clock.advance(std::chrono::seconds(59));
  EXPECT_NE(keys.lease()->env_var, "K[0]");
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(keys.stats().at("K[0]").rate_limits, 1u);
  EXPECT_EQ(keys.stats().at("K[0]").in_flight, 0u);
}

TEST(EndpointKeys, AllCoolingLeasesTheOldest) {
  ManualWallClock clock;
  std::map<std::string, std::string, std::less<>> values = {{"A", "a"}, {"B", "b"}};
  EndpointKeys keys({"A", "B"}, resolver_of(values), clock);
  keys.lease();
  keys.lease();
  clock.advance(std::chrono::seconds(1));
  keys.report_failure("B", true);
  clock.advance(std::chrono::seconds(1));
  keys.report_failure("A", true);
  halyn_core::log::ScopedCapture capture;
  auto lease = keys.lease();
  ASSERT_TRUE(lease);
  EXPECT_EQ(lease->env_var, "B");
  auto events = capture.sink().find("halyn_inference::key_pool", "all keys rate-limited, using oldest-cooldown key");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, halyn_core::log::Level::warn);
  EXPECT_EQ(*events[0].field("env_var"), "B");
}

TEST(EndpointKeys, ReportsOfUnknownLabelsAndRepeats) {
  ManualWallClock clock;
  std::map<std::string, std::string, std::less<>> values = {{"A", "a"}};
  EndpointKeys keys({"A"}, resolver_of(values), clock);
  auto before = keys.stats();
  keys.report_success("NOPE", 1, 1, 1);
  keys.report_failure("NOPE", true);
  EXPECT_EQ(keys.stats(), before);
  keys.lease();
  keys.report_success("A", 10, 3, 4);
  keys.report_failure("A", false);
  const auto& s = keys.stats().at("A");
  EXPECT_EQ(s.in_flight, 0u);
  EXPECT_EQ(s.successes, 1u);
  EXPECT_EQ(s.failures, 1u);
  EXPECT_EQ(s.total_latency_ms, 10u);
  EXPECT_EQ(s.total_input_tokens, 3u);
  EXPECT_EQ(s.total_output_tokens, 4u);
  EXPECT_EQ(s.last_success_at, 1'767'225'600u);
  EXPECT_FALSE(EndpointKeys(clock).lease());
}

TEST(KeyPool, RegisterLeaseAndLeaseOrEnv) {
  ManualWallClock clock;
  std::map<std::string, std::string, std::less<>> values = {{"OPENAI_API_KEY", "sk-1,sk-2"}, {"SOLO", "s"}};
  KeyPool pool(resolver_of(values), clock);
  halyn_core::log::ScopedCapture capture;
  run_awaitable(pool.register_endpoint("openai", {"OPENAI_API_KEY", "UNSET"}));
  auto events = capture.sink().find("halyn_inference::key_pool", "registered endpoint keys");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, halyn_core::log::Level::debug);
  EXPECT_EQ(*events[0].field("endpoint"), "openai");
  EXPECT_EQ(*events[0].field("key_count"), 2);
  auto lease = run_awaitable(pool.lease("openai"));
  ASSERT_TRUE(lease);
  EXPECT_EQ(lease->env_var, "OPENAI_API_KEY[0]");
  EXPECT_EQ(lease->key.reveal(), "sk-1");
  EXPECT_FALSE(run_awaitable(pool.lease("unknown")));
  run_awaitable(pool.report_success("unknown", "x", 1, 1, 1));

  auto solo = run_awaitable(pool.lease_or_env("solo", "SOLO"));
  ASSERT_TRUE(solo);
  EXPECT_EQ(solo->env_var, "SOLO");
  EXPECT_FALSE(run_awaitable(pool.lease_or_env("none", "UNSET")));
  std::string document = run_awaitable(pool.stats_document());
  EXPECT_NE(document.find("\"solo\""), std::string::npos);
  EXPECT_EQ(document.find("\"none\""), std::string::npos);
  for (const auto& event : capture.sink().events()) {
    for (const auto& field : event.fields) EXPECT_EQ(field.value.dump().find("sk-"), std::string::npos);
  }
}

// Registering an endpoint again looks up only the names that are not its
// labels: a list variable (its labels carry an index) and a name that found
// nothing are read again, so that a key set since still joins.
TEST(KeyPool, RegisteringAgainReadsOnlyWhatIsNotALabelYet) {
  ManualWallClock clock;
  std::map<std::string, std::string, std::less<>> values = {{"SOLO", "s"}, {"LIST", "l0,l1"}};
  std::vector<std::string> looked_up;
  KeyPool pool(
      [&](std::string_view name) -> std::optional<SecretText> {
        looked_up.emplace_back(name);
        return resolver_of(values)(name);
      },
      clock);
  const std::vector<std::string> names = {"SOLO", "LIST", "LATER"};
  struct Step {
    const char* name;
    std::vector<std::string> looked_up;
    std::vector<std::string> labels;
  };
  const Step steps[] = {
      {"first", {"SOLO", "LIST", "LATER"}, {"LIST[0]", "LIST[1]", "SOLO"}},
      {"again", {"LIST", "LATER"}, {"LIST[0]", "LIST[1]", "SOLO"}},
      {"once LATER is set", {"LIST", "LATER"}, {"LATER", "LIST[0]", "LIST[1]", "SOLO"}},
      {"with all of them known", {"LIST"}, {"LATER", "LIST[0]", "LIST[1]", "SOLO"}},
  };
  for (const auto& step : steps) {
    if (std::string_view(step.name) == "once LATER is set") values["LATER"] = "later";
    looked_up.clear();
    run_awaitable(pool.register_endpoint("ep", names));
    EXPECT_EQ(looked_up, step.looked_up) << step.name;
    // The statistics document lists the labels in their order.
    std::vector<std::string> labels;
    const auto document = halyn_core::json::Json::parse(run_awaitable(pool.stats_document()));
    for (const auto& stats : document.at("ep")) labels.push_back(stats.at("env_var").get<std::string>());
    EXPECT_EQ(labels, step.labels) << step.name;
  }
  // An endpoint registered with no names still exists, and leases nothing.
  run_awaitable(pool.register_endpoint("empty", {}));
  EXPECT_FALSE(run_awaitable(pool.lease("empty")));
  EXPECT_NE(run_awaitable(pool.stats_document()).find("\"empty\""), std::string::npos);
}

// Registration resolves its keys before it takes the pool's write lock:
// while one endpoint's lookup is held inside the resolver, a lease on
// another endpoint completes. (Were the lookup under the lock, the lease
// would wait for the gate, which opens only after it; the bounded wait
// turns that into a failure instead of a hang.)
TEST(KeyPool, ASlowLookupHoldsBackNoLeaseOnOtherEndpoints) {
  ManualWallClock clock;
  std::promise<void> entered;
  std::promise<void> finish;
  std::shared_future<void> gate = finish.get_future().share();
  KeyPool pool(
      [&](std::string_view name) -> std::optional<SecretText> {
        if (name == "SLOW") {
          entered.set_value();
          gate.wait();
        }
        return SecretText(std::string(name) + "-key");
      },
      clock);
  halyn_core::block_on(pool.register_endpoint("fast", {"FAST"}));
  auto registering =
      std::async(std::launch::async, [&] { halyn_core::block_on(pool.register_endpoint("slow", {"SLOW"})); });
  entered.get_future().wait();
  auto leasing = std::async(std::launch::async, [&] { return halyn_core::block_on(pool.lease("fast")); });
  const bool leased_meanwhile = leasing.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
  finish.set_value();
  registering.get();
  EXPECT_TRUE(leased_meanwhile);
  auto lease = leasing.get();
  ASSERT_TRUE(lease);
  EXPECT_EQ(lease->key.reveal(), "FAST-key");
  EXPECT_EQ(halyn_core::block_on(pool.lease("slow"))->key.reveal(), "SLOW-key");
}

// The default resolver is the named-credential lookup: the state root's env
// file answers too, not only the environment.
TEST(KeyPool, DefaultResolverReadsTheEnvFile) {
  halyn_testing::ScratchDir home;
  halyn_testing::ScopedEnv halyn_home("HALYN_HOME", home.path().string());
  halyn_testing::ScopedEnv agent_id("HALYN_AGENT_ID", nullptr);
  halyn_testing::ScopedEnv agent_token("HALYN_AGENT_TOKEN", nullptr);
  halyn_testing::ScopedEnv unset("POOL_TEST_FILE_KEY", nullptr);
  std::ofstream(home.path() / "env") << "POOL_TEST_FILE_KEY=from-file\n";
  KeyPool pool;
  halyn_core::block_on(pool.register_endpoint("filed", {"POOL_TEST_FILE_KEY"}));
  auto lease = halyn_core::block_on(pool.lease("filed"));
  ASSERT_TRUE(lease);
  EXPECT_EQ(lease->key.reveal(), "from-file");
  EXPECT_EQ(lease->env_var, "POOL_TEST_FILE_KEY");
}

TEST(KeyPool, EnvironmentResolverSkipsEmpty) {
  halyn_testing::ScopedEnv set("HALYN_TEST_POOL_KEY", "v");
  halyn_testing::ScopedEnv empty("HALYN_TEST_POOL_EMPTY", "");
  auto resolve = halyn_inference::key_pool::environment_key_resolver();
  ASSERT_TRUE(resolve("HALYN_TEST_POOL_KEY"));
  EXPECT_EQ(resolve("HALYN_TEST_POOL_KEY")->reveal(), "v");
  EXPECT_FALSE(resolve("HALYN_TEST_POOL_EMPTY"));
  EXPECT_FALSE(resolve("HALYN_TEST_POOL_UNSET"));
}

}  // namespace key_pool_test
