#include "halyn/engine/runtime.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/runtime.hpp"
#include "run_path_fixture.hpp"

namespace halyn_engine::executor {
namespace {

using halyn_core::block_on;
using halyn_ir::ToolSourceKind;
using json = halyn_core::json::Json;

class NullExecutor final : public ToolExecutor {
 public:
  ToolAnswer<json> execute(ToolInvocation) override { co_return json(); }
};

using testing::action_of;

halyn_ir::ToolSchema limited_schema(std::string name) {
  halyn_ir::ToolSchema schema;
  schema.name = std::move(name);
  schema.source = ToolSourceKind::subprocess;
  schema.description = "limited";
  schema.cache_ttl_secs = 60;
  schema.rate_limit = halyn_ir::ToolRateLimit{1, std::numeric_limits<double>::infinity()};
  return schema;
}

TEST(Runtime, DefaultsOfAFreshRuntime) {
  Runtime runtime;
  auto config = block_on([&]() -> boost::asio::awaitable<ReplanConfig> { co_return *co_await runtime.replan_config->read(); }());
  EXPECT_EQ(config.delay_ms, 0u);
  EXPECT_EQ(config.max_replans, 0u);
  EXPECT_TRUE(config.verify_before_execute);
  EXPECT_FALSE(config.replan_on_rejected);
  EXPECT_FALSE(runtime.learning_enabled);
  auto substrate_name = block_on([&]() -> boost::asio::awaitable<std::string> {
    co_return (*co_await runtime.substrate->read())->name();
  }());
  EXPECT_EQ(substrate_name, "local");
}

TEST(Runtime, BareReRegistrationKeepsTimeToLiveAndBucket) {
  Runtime runtime;
  block_on(runtime.register_tool_schema(limited_schema("fetch")));
  block_on(runtime.result_cache->put("fetch", json::object(), json(7)));
  EXPECT_TRUE(block_on(runtime.rate_limiter->acquire("fetch")));
  block_on(runtime.register_tool("fetch"));

  auto stored = block_on([&]() -> boost::asio::awaitable<halyn_ir::ToolSchema> {
    co_return (co_await runtime.tool_schemas->read())->at("fetch");
  }());
  EXPECT_EQ(stored.source, ToolSourceKind::user_defined);
  EXPECT_EQ(stored.description, "");
  EXPECT_EQ(stored.parameters, json::object());
  EXPECT_FALSE(stored.cache_ttl_secs);
  // The earlier time-to-live still caches, and the spent bucket was kept: a
  // fresh one would admit the next call.
  EXPECT_EQ(block_on(runtime.result_cache->get("fetch", json::object())), json(7));
  EXPECT_FALSE(block_on(runtime.rate_limiter->acquire("fetch")));
}

TEST(Runtime, ToolSourceLookupOrder) {
  Runtime runtime;
  block_on(runtime.register_tool("plain"));
  block_on(runtime.register_tool_schema(limited_schema("sub")));
  block_on(runtime.tool_registry->insert("remote", ToolEntry{{}, std::nullopt, ToolSource::mcp("srv")}));
  block_on(runtime.tool_registry->insert("sub", ToolEntry{{}, std::nullopt, ToolSource{ToolSourceKind::builtin, ""}}));
  struct Case {
    std::string action;
    std::optional<ToolSourceKind> source;
  };
  const Case cases[] = {
      {R"({"id":"a","type":"assertion"})", std::nullopt},
      {R"({"id":"a","type":"tool_call","tool":"plain"})", ToolSourceKind::user_defined},
      {R"({"id":"a","type":"tool_call","tool":"unregistered"})", ToolSourceKind::user_defined},
      {R"({"id":"a","type":"tool_call","tool":"remote"})", ToolSourceKind::mcp},
      {R"({"id":"a","type":"tool_call","tool":"sub"})", ToolSourceKind::builtin},
  };
  for (const Case& c : cases) EXPECT_EQ(block_on(runtime.tool_source_for_action(action_of(c.action))), c.source) << c.action;
}

TEST(Runtime, OpenSessionKeepsAnOpenSessionsEngine) {
  Runtime runtime;
  block_on(runtime.open_session("s1"));
  auto first = block_on([&]() -> boost::asio::awaitable<std::shared_ptr<SharedPolicy>> {
    co_return (co_await runtime.session_policies->read())->at("s1");
  }());
  block_on(runtime.open_session("s1"));
  block_on(runtime.open_session("s2"));
  auto sessions = block_on([&]() -> boost::asio::awaitable<SessionPolicies> { co_return *co_await runtime.session_policies->read(); }());
  EXPECT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions.at("s1"), first);
}

TEST(Runtime, WithExecutorLeavesAHeldSlotAlone) {
  auto first = std::make_shared<NullExecutor>();
  auto second = std::make_shared<NullExecutor>();
  Runtime runtime = Runtime().with_executor(first);
  {
    auto held = runtime.executor->try_lock();
    ASSERT_TRUE(held);
    runtime = std::move(runtime).with_executor(second);
  }
  EXPECT_EQ(second.use_count(), 1);
  auto current = block_on([&]() -> boost::asio::awaitable<std::shared_ptr<ToolExecutor>> {
    co_return *co_await runtime.executor->lock();
  }());
  EXPECT_EQ(current, first);
  block_on(runtime.set_executor(second));
  EXPECT_EQ(first.use_count(), 2);  // `first` and `current`
}

TEST(Runtime, SharedRuntimesShareStateNotSchemas) {
  auto state = std::make_shared<halyn_state::StateStore>();
  auto log = std::make_shared<SharedEventLog>();
  auto policy = std::make_shared<SharedPolicy>();
  Runtime one = Runtime::with_shared(state, log, policy);
  Runtime two = Runtime::with_shared(state, log, policy);
  block_on(one.register_tool("only_one"));
  ASSERT_TRUE(one.state->set("k", json(1), "a"));
  EXPECT_EQ(two.state->get("k"), json(1));
  EXPECT_EQ(one.event_log, two.event_log);
  EXPECT_EQ(one.policy, two.policy);
  EXPECT_NE(one.session_policies, two.session_policies);
  EXPECT_NE(one.rate_limiter, two.rate_limiter);
  EXPECT_NE(one.read_ledgers.get(), two.read_ledgers.get());
  auto count = block_on([&]() -> boost::asio::awaitable<std::size_t> { co_return (co_await two.tool_schemas->read())->size(); }());
  EXPECT_EQ(count, 0u);
}

}  // namespace
}  // namespace halyn_engine::executor
