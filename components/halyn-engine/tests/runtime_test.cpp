#include "halyn/engine/runtime.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/testing/manual_clock.hpp"
#include "run_path_fixture.hpp"

namespace halyn_engine::executor::runtime_test {

using halyn_core::json::Json;

// Answers every call with its action id; the call of action "first" opens
// `started` and waits for `release` first.
class HeldFirstCall final : public ToolExecutor {
 public:
  ToolAnswer<Json> execute(ToolInvocation call) override {
    if (call.action_id == "first") {
      started.open();
      co_await release.wait();
    }
    co_return Json(call.action_id);
  }
  testing::Latch started;
  testing::Latch release;
};

class EchoInference final : public InferenceTools {
 public:
  boost::asio::awaitable<halyn_core::Result<Json, InferenceError>> execute_tool(std::string name, Json) override {
    co_return Json("inferred by " + name);
  }
};

}  // namespace halyn_engine::executor::runtime_test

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
  auto config = block_on([&]() -> boost::asio::awaitable<ReplanConfig> { co_return *co_await runtime.services()->replan_config->read(); }());
  EXPECT_EQ(config.delay_ms, 0u);
  EXPECT_EQ(config.max_replans, 0u);
  EXPECT_TRUE(config.verify_before_execute);
  EXPECT_FALSE(config.replan_on_rejected);
  EXPECT_FALSE(runtime.services()->learning_enabled);
  auto substrate_name = block_on([&]() -> boost::asio::awaitable<std::string> {
    co_return (*co_await runtime.services()->substrate->read())->name();
  }());
  EXPECT_EQ(substrate_name, "local");
}

TEST(Runtime, BareReRegistrationKeepsTimeToLiveAndBucket) {
  Runtime runtime;
  block_on(runtime.register_tool_schema(limited_schema("fetch")));
  block_on(runtime.services()->result_cache->put("fetch", json::object(), json(7)));
  EXPECT_TRUE(block_on(runtime.services()->rate_limiter->acquire("fetch")));
  block_on(runtime.register_tool("fetch"));

  auto stored = block_on([&]() -> boost::asio::awaitable<halyn_ir::ToolSchema> {
    co_return (co_await runtime.services()->tool_schemas->read())->at("fetch");
  }());
  EXPECT_EQ(stored.source, ToolSourceKind::user_defined);
  EXPECT_EQ(stored.description, "");
  EXPECT_EQ(stored.parameters, json::object());
  EXPECT_FALSE(stored.cache_ttl_secs);
  // The earlier time-to-live still caches, and the spent bucket was kept: a
  // fresh one would admit the next call.
  EXPECT_EQ(block_on(runtime.services()->result_cache->get("fetch", json::object())), json(7));
  EXPECT_FALSE(block_on(runtime.services()->rate_limiter->acquire("fetch")));
}

TEST(Runtime, AToolListIsRegisteredAsItsNamesOneByOneWould) {
  Runtime one_by_one;
  Runtime at_once;
  const std::vector<std::string> names = {"b", "a", "b", "c"};
  for (const std::string& name : names) block_on(one_by_one.register_tool(name));
  block_on(at_once.register_tools(names));
  auto table = [](Runtime& runtime) {
    return block_on([&]() -> boost::asio::awaitable<std::map<std::string, std::string>> {
      std::map<std::string, std::string> written;
      for (const auto& [name, schema] : *co_await runtime.services()->tool_schemas->read()) {
        written[name] = halyn_core::json::write(schema);
      }
      co_return written;
    }());
  };
  const auto expected = table(one_by_one);
  EXPECT_EQ(expected.size(), 3u);
  EXPECT_EQ(table(at_once), expected);
}

TEST(Runtime, ToolSourceLookupOrder) {
  Runtime runtime;
  block_on(runtime.register_tool("plain"));
  block_on(runtime.register_tool_schema(limited_schema("sub")));
  block_on(runtime.services()->tool_registry->insert("remote", ToolEntry{{}, std::nullopt, ToolSource::mcp("srv")}));
  block_on(runtime.services()->tool_registry->insert("sub", ToolEntry{{}, std::nullopt, ToolSource{ToolSourceKind::builtin, ""}}));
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
  for (const Case& c : cases) EXPECT_EQ(block_on(tool_source_for_action(runtime, action_of(c.action))), c.source) << c.action;
}

TEST(Runtime, OpenSessionKeepsAnOpenSessionsEngine) {
  Runtime runtime;
  block_on(runtime.open_session("s1"));
  auto first = block_on([&]() -> boost::asio::awaitable<std::shared_ptr<SharedPolicy>> {
    co_return (co_await runtime.services()->session_policies->read())->at("s1");
  }());
  block_on(runtime.open_session("s1"));
  block_on(runtime.open_session("s2"));
  auto sessions = block_on([&]() -> boost::asio::awaitable<SessionPolicies> { co_return *co_await runtime.services()->session_policies->read(); }());
  EXPECT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions.at("s1"), first);
}

TEST(Runtime, WithExecutorLeavesAHeldSlotAlone) {
  auto first = std::make_shared<NullExecutor>();
  auto second = std::make_shared<NullExecutor>();
  Runtime runtime = Runtime().with_executor(first);
  {
    auto held = runtime.services()->executor->try_lock();
    ASSERT_TRUE(held);
    runtime = std::move(runtime).with_executor(second);
  }
  EXPECT_EQ(second.use_count(), 1);
  auto current = block_on([&]() -> boost::asio::awaitable<std::shared_ptr<ToolExecutor>> {
    co_return *co_await runtime.services()->executor->lock();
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
  ASSERT_TRUE(one.services()->state->set("k", json(1), "a"));
  EXPECT_EQ(two.services()->state->get("k"), json(1));
  EXPECT_EQ(one.services()->event_log, two.services()->event_log);
  EXPECT_EQ(one.services()->policy, two.services()->policy);
  EXPECT_NE(one.services()->session_policies, two.services()->session_policies);
  EXPECT_NE(one.services()->rate_limiter, two.services()->rate_limiter);
  EXPECT_NE(one.services()->read_ledgers.get(), two.services()->read_ledgers.get());
  auto count = block_on([&]() -> boost::asio::awaitable<std::size_t> { co_return (co_await two.services()->tool_schemas->read())->size(); }());
  EXPECT_EQ(count, 0u);
}

TEST(Runtime, ServicesSetAfterConstructionReachLaterAttempts) {
  Runtime runtime;
  block_on(runtime.set_executor(std::make_shared<runtime_test::HeldFirstCall>()));
  runtime.set_inference(std::make_shared<runtime_test::EchoInference>());

  EXPECT_EQ(testing::dispatch(runtime, action_of(R"({"id":"host","tool":"t"})")), json("host"));
  EXPECT_EQ(testing::dispatch(runtime, action_of(R"({"id":"i","tool":"embed"})")), json("inferred by embed"));
}

TEST(Runtime, ARunKeepsTheSettingsItStartedWith) {
  auto host = std::make_shared<runtime_test::HeldFirstCall>();
  Runtime runtime = Runtime().with_executor(host);
  block_on(runtime.register_tool("t"));
  const auto proposal = testing::proposal_of({R"({"id":"first","tool":"t"})", R"({"id":"second","tool":"t"})"});

  auto running = boost::asio::co_spawn(halyn_core::runtime().executor(), runtime.execute(proposal),
                                       boost::asio::use_future);
  block_on(host->started.wait());
  block_on(runtime.set_capabilities(CapabilitySet{.denied_tools = {"t"}}));
  block_on(runtime.set_cost_budget(CostBudget{.action_limit = 1}));
  host->release.open();
  const auto during = running.get();
  ASSERT_EQ(during.results.size(), 2u);
  for (const auto& result : during.results) EXPECT_EQ(result.status, halyn_ir::ActionStatus::succeeded) << result.action_id;

  // The next run goes by them.
  const auto after = block_on(runtime.execute(proposal));
  ASSERT_EQ(after.results.size(), 2u);
  EXPECT_EQ(after.results[0].status, halyn_ir::ActionStatus::rejected);
}

class AllowingGate final : public AdmissionGate {
 public:
  std::string name() const override { return "allowing"; }
  boost::asio::awaitable<admission::GateOutcome> evaluate(const halyn_ir::ActionProposal&,
                                                      const admission::AdmissionContext&) override {
    co_return admission::Allow{};
  }
};

class NoPlanner final : public ReplanCallback {
 public:
  boost::asio::awaitable<halyn_core::Result<halyn_ir::ActionProposal, ReplanError>> replan(ReplanContext) override {
    co_return halyn_core::fail(ReplanErrc::failed, "none");
  }
};

class NoSink final : public MessageSink {
 public:
  boost::asio::awaitable<halyn_core::Result<messaging::MessageReceipt, messaging::MessagingError>> send(
      messaging::OutboundMessage) override {
    co_return messaging::MessageReceipt{};
  }
};

class NoStore final : public TrajectoryStore {
 public:
  halyn_core::FsResult<void> append(const Trajectory&) override { return {}; }
};

// What a caller of a runtime can find in its own slots (the shared store, log
// and policy aside), one line each, so that two runtimes compare as texts.
// Reading the rate limiter spends a token of the bucket it reads.
std::vector<std::string> own_slots(Runtime& runtime) {
  const RuntimeServices& services = *runtime.services();
  return block_on([&]() -> boost::asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> lines;
    auto line = [&](std::string_view name, const auto& value) { lines.push_back(fmt::format("{}: {}", name, value)); };
    line("schemas", (co_await services.tool_schemas->read())->size());
    line("sessions", (co_await services.session_policies->read())->size());
    line("cached", (co_await services.result_cache->get("fetch", json::object())).has_value());
    line("bucket admits", static_cast<bool>(co_await services.rate_limiter->acquire("fetch")));
    line("executor", *co_await services.executor->lock() != nullptr);
    line("idempotent results", (co_await services.idempotency_cache->lock())->size());
    line("registry entry", (co_await services.tool_registry->get("remote")).has_value());
    line("substrate", (*co_await services.substrate->read())->name());
    line("admission gates", (co_await services.admission_gates->read())->size());
    line("taint ledger", *co_await services.taint_ledger->read() != nullptr);
    line("approval ledger", (co_await services.approval_ledger->read())->has_value());
    line("planner", *co_await services.replan_callback->lock() != nullptr);
    line("message sink", services.message_sink != nullptr);
    line("trajectory store", services.trajectory_store != nullptr);
    line("steady clock", services.clock == &halyn_core::steady_clock_source());
    line("idempotency journal", (co_await services.idempotency_journal->read())->has_value());
    line("capabilities", (co_await services.capabilities->read())->has_value());
    line("harness", (co_await services.harness_config->read())->has_value());
    line("cost budget", (co_await services.cost_budget->lock())->has_value());
    line("max replans", (co_await services.replan_config->read())->max_replans);
    line("strict", *co_await services.strict_transactions->read());
    line("inference", services.inference != nullptr);
    line("memory engine", services.memgine != nullptr);
    line("learning", services.learning_enabled);
    line("refuses a held lock", services.refuse_held_proposal_lock);
    co_return lines;
  }());
}

// Leaves something behind in every slot a caller can set.
void leave_leftovers(Runtime& runtime, halyn_core::MonotonicClock& manual_clock) {
  block_on(runtime.register_tool_schema(limited_schema("fetch")));
  block_on(runtime.services()->result_cache->put("fetch", json::object(), json(7)));
  EXPECT_TRUE(block_on(runtime.services()->rate_limiter->acquire("fetch")));
  block_on(runtime.open_session("s1"));
  block_on(runtime.set_executor(std::make_shared<NullExecutor>()));
  block_on([&]() -> boost::asio::awaitable<void> {
    (*co_await runtime.services()->idempotency_cache->lock())["key"] = halyn_ir::ActionResult{};
  }());
  block_on(runtime.services()->tool_registry->insert("remote", ToolEntry{{}, std::nullopt, ToolSource::mcp("srv")}));
  block_on(runtime.add_admission_gate(std::make_shared<AllowingGate>()));
  block_on(runtime.set_taint_ledger(std::make_shared<TaintLedger>()));
  block_on(runtime.set_approval_ledger(halyn_policy::permission::ApprovalLedger()));
  block_on(runtime.set_replan_callback(std::make_shared<NoPlanner>()));
  runtime.set_trajectory_store(std::make_shared<NoStore>());
  runtime.services()->clock = &manual_clock;
  block_on(runtime.set_idempotency_journal(std::filesystem::path("/nonexistent/journal")));
  block_on(runtime.set_capabilities(CapabilitySet{.denied_tools = {"t"}}));
  block_on(runtime.set_harness_config(HarnessConfig{}));
  block_on(runtime.set_cost_budget(CostBudget{.action_limit = 1}));
  block_on(runtime.set_replan_config(ReplanConfig{.max_replans = 3}));
  block_on(runtime.set_strict_transactions(true));
  runtime.set_inference(std::make_shared<runtime_test::EchoInference>());
  runtime.set_learning_enabled(true);
  runtime = std::move(runtime)
                .with_learning(std::shared_ptr<MemgineEngine>())
                .with_message_sink(std::make_shared<NoSink>())
                .refusing_a_held_proposal_lock();
}

TEST(RuntimePool, AKeptBlockComesBackAsFreshAsANewRuntime) {
  auto state = std::make_shared<halyn_state::StateStore>();
  auto log = std::make_shared<SharedEventLog>();
  auto policy = std::make_shared<SharedPolicy>();
  const RuntimePool pool(state, log, policy);
  Runtime fresh = Runtime::with_shared(state, log, policy);
  const auto expected = own_slots(fresh);

  const RuntimeServices* block = nullptr;
  {
    Runtime first = pool.make();
    block = first.services().get();
    halyn_testing::ManualClock manual;
    leave_leftovers(first, manual);
    ASSERT_NE(own_slots(first), expected);
  }
  Runtime second = pool.make();
  ASSERT_EQ(second.services().get(), block);
  EXPECT_EQ(own_slots(second), expected);
  EXPECT_EQ(second.services()->state, state);
  EXPECT_EQ(second.services()->event_log, log);
  EXPECT_EQ(second.services()->policy, policy);
}

TEST(RuntimePool, ABlockIsKeptOnlyOnceNothingHoldsIt) {
  auto pool = std::make_unique<RuntimePool>(std::make_shared<halyn_state::StateStore>(),
                                            std::make_shared<SharedEventLog>(), std::make_shared<SharedPolicy>());
  std::shared_ptr<RuntimeServices> held;
  const RuntimeServices* block = nullptr;
  {
    Runtime first = pool->make();
    block = first.services().get();
    block_on(first.register_tool("t"));
    held = first.services();  // as an attempt abandoned at its deadline holds it
  }
  Runtime second = pool->make();
  EXPECT_NE(second.services().get(), block);
  // The holder still sees what it had.
  EXPECT_EQ(block_on([&]() -> boost::asio::awaitable<std::size_t> { co_return (co_await held->tool_schemas->read())->size(); }()), 1u);
  held.reset();
  Runtime third = pool->make();
  EXPECT_EQ(third.services().get(), block);
  // A block let go after its pool ended is freed (the sanitizer builds check it).
  pool.reset();
  third = Runtime();
}

}  // namespace
}  // namespace halyn_engine::executor
