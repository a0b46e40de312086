// The memory, state and event proxies against the test daemon: the params
// they send and what they make of the reply.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "halyn/daemon_client/proxy_events.hpp"
#include "halyn/daemon_client/proxy_memory.hpp"
#include "halyn/daemon_client/proxy_state.hpp"
#include "halyn/testing/daemon_client_fixture.hpp"

namespace proxy_memory_test {
namespace {

namespace dc = halyn_daemon_client;
namespace proxy = dc::proxy;
using client_test::ClientTest;
using client_test::Json;
using client_test::run;

class MemoryProxyTest : public ClientTest {
 protected:
  MemoryProxyTest() : client_(client_for(daemon_)) {}

  void reply_with(std::string_view method, const Json& result) {
    daemon_.script({{std::string(method), {{"result", result}}}}, true);
  }
  // The params of every request of `method` so far, as the client wrote them.
  std::vector<std::string> sent(std::string_view method) const {
    std::vector<std::string> params;
    for (const auto& text : daemon_.received_texts()) {
      if (Json::parse(text).value("method", "") != method) continue;
      // The client writes its members in ascending key order: "params" is last.
      const auto at = text.find("\"params\":") + std::string_view("\"params\":").size();
      params.push_back(text.substr(at, text.size() - at - 1));
    }
    return params;
  }

  halyn_testing::TestDaemon daemon_;
  std::shared_ptr<dc::DaemonClient> client_;
};

TEST_F(MemoryProxyTest, AFactSendsOnlyTheMembersGiven) {
  struct Case {
    std::string what;
    dc::FactSubmission fact;
    std::string params;
  };
  const Case cases[] = {
      {"subject and body", {.subject = "s", .body = "b"}, R"({"body":"b","subject":"s"})"},
      {"empty kind", {.subject = "s", .body = "b", .kind = ""}, R"({"body":"b","kind":"","subject":"s"})"},
      {"not finite confidence",
       {.subject = "s", .body = "b", .confidence = std::numeric_limits<double>::quiet_NaN()},
       R"({"body":"b","confidence":null,"subject":"s"})"},
      {"empty texts and list",
       {.subject = "", .body = "", .fact_id = "", .tags = std::vector<std::string>{}, .source = ""},
       R"({"body":"","fact_id":"","source":"","subject":"","tags":[]})"},
      {"all",
       {.subject = "s", .body = "b", .kind = "note", .confidence = 0.5, .fact_id = "f", .tags = {{"y", "x"}},
        .source = "u"},
       R"({"body":"b","confidence":0.5,"fact_id":"f","kind":"note","source":"u","subject":"s","tags":["y","x"]})"},
  };
  reply_with("memory.add_fact", Json(4294967303ULL));
  for (const auto& c : cases) {
    EXPECT_EQ(run(proxy::memory_add_fact(client_, c.fact)).value(), 4294967303ULL) << c.what;
    EXPECT_EQ(sent("memory.add_fact").back(), c.params) << c.what;
  }
}

TEST_F(MemoryProxyTest, CountsAndContextTextsAreDecoded) {
  reply_with("memory.load", Json("12"));
  auto load = run(proxy::memory_load(client_, "p"));
  ASSERT_FALSE(load);
  EXPECT_EQ(load.error().message, R"(memory.load returned non-numeric: "12")");
  EXPECT_EQ(sent("memory.load"), std::vector<std::string>{R"({"path":"p"})"});

  reply_with("events.count", Json(5));
  EXPECT_EQ(run(proxy::events_count(client_)).value(), 5u);
  EXPECT_EQ(sent("events.count"), std::vector<std::string>{"null"});

  reply_with("memory.build_context_fast", Json{{"a", 1}});
  EXPECT_EQ(run(proxy::memory_build_context_fast(client_, "q", std::nullopt)).value(), "");
  EXPECT_EQ(sent("memory.build_context_fast"), std::vector<std::string>{R"({"query":"q"})"});
}

TEST_F(MemoryProxyTest, StateParamsAreObjectsScopedByANonEmptyTenant) {
  reply_with("state.keys", Json::array({"a"}));
  for (const dc::proxy::Tenant& tenant : {dc::proxy::Tenant(), dc::proxy::Tenant(""), dc::proxy::Tenant(" ")}) {
    EXPECT_EQ(run(proxy::state_keys(client_, tenant)).value(), std::vector<std::string>{"a"});
  }
  EXPECT_EQ(sent("state.keys"), (std::vector<std::string>{"{}", "{}", R"({"tenant_id":" "})"}));

  reply_with("state.exists", Json(1));
  EXPECT_EQ(run(proxy::state_exists(client_, "k", "t")).value(), false);
  EXPECT_EQ(sent("state.exists"), std::vector<std::string>{R"({"key":"k","tenant_id":"t"})"});
}

TEST_F(MemoryProxyTest, ARetentionPolicyIsWrappedEvenWhenNull) {
  reply_with("events.retention", Json::object());
  for (const auto& policy : {std::optional<Json>(), std::optional<Json>(Json()),
                             std::optional<Json>(Json{{"max_events", 1000}})}) {
    EXPECT_TRUE(run(proxy::events_retention(client_, policy)));
  }
  EXPECT_EQ(sent("events.retention"),
            (std::vector<std::string>{"null", R"({"policy":null})", R"({"policy":{"max_events":1000}})"}));
}

}  // namespace
}  // namespace proxy_memory_test
