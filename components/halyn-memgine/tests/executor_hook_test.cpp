#include <gtest/gtest.h>

#include <atomic>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include "engine_fixtures.hpp"
#include "halyn/core/async_rw_lock.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/engine/inference.hpp"
#include "halyn/engine/runtime.hpp"
#include "halyn/testing/gate.hpp"

namespace executor_hook_test {

using namespace engine_fixtures;
using halyn_core::json::Json;
using halyn_engine::executor::InferenceTools;
using halyn_engine::executor::Runtime;
using LockedEngine = halyn_core::AsyncLocked<std::shared_ptr<halyn_engine::executor::MemgineEngine>>;

// Records the parameters of every inference tool call.
class RecordingInferenceTools final : public InferenceTools {
 public:
  boost::asio::awaitable<halyn_core::Result<Json, halyn_engine::executor::InferenceError>> execute_tool(
      std::string name, Json parameters) override {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(std::move(name), std::move(parameters));
    co_return Json::object({{"text", "ok"}});
  }
  std::vector<std::pair<std::string, Json>> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> calls_;
};

halyn_ir::ActionProposal infer_proposal(std::string id) {
  auto value = halyn_core::json::parse(R"({"id":")" + id + R"(","source":"test","actions":[
      {"id":"a","type":"tool_call","tool":"infer","parameters":{"prompt":"price"}}]})")
                   .value();
  return halyn_core::json::read_value<halyn_ir::ActionProposal>(value).value();
}

TEST(ExecutorHook, InferGetsTheAssembledContextAndAnEmptyEngineAddsNone) {
  for (const bool with_fact : {true, false}) {
    SCOPED_TRACE(with_fact);
    auto engine = std::make_shared<MemoryEngine>(halyn_memgine::example_config(), nullptr);
    if (with_fact) engine->ingest_fact(fact("p", "price", "10 euro"));
    auto tools = std::make_shared<RecordingInferenceTools>();
    Runtime runtime = Runtime().with_learning(engine);
    runtime.set_inference(tools);
    run(runtime.register_tool("infer"));
    run(runtime.execute(infer_proposal("p1")));
    const auto calls = tools->calls();
    ASSERT_EQ(calls.size(), 1u);
    const Json& parameters = calls[0].second;
    if (with_fact) {
      ASSERT_TRUE(parameters.contains("context"));
      EXPECT_EQ(parameters["context"], Json("## Current Facts\n- [p] [usr] price: 10 euro"));
    } else {
      EXPECT_FALSE(parameters.contains("context"));
    }
  }
}

// Every assembly flushes the queue and the scripted model fails slowly, so
// the node returns to the queue each time. Two runtimes sharing the engine
// run their assemblies at once, yet the node is never in two requests at
// once: a flush takes the queue, and the other finds it empty meanwhile.
TEST(ExecutorHook, RuntimesSharingAnEngineNeverSendANodeTwiceAtOnce) {
  auto model = std::make_shared<ScriptedInference>();
  model->latency = std::chrono::milliseconds(50);
  for (int i = 0; i < 8; ++i) model->embed_answers.push_back(std::unexpected(InferenceError::inference_failed("slow")));
  auto engine = std::make_shared<MemoryEngine>(halyn_memgine::example_config(), model);
  engine->ingest_fact(fact("p", "price", "10"));
  auto locked = std::make_shared<LockedEngine>(engine);
  auto tools = std::make_shared<RecordingInferenceTools>();
  Runtime first = Runtime().with_learning(locked);
  Runtime second = Runtime().with_learning(engine);
  for (Runtime* runtime : {&first, &second}) {
    runtime->set_inference(tools);
    run(runtime->register_tool("infer"));
  }
  using namespace boost::asio::experimental::awaitable_operators;
  auto both = [&]() -> boost::asio::awaitable<void> {
    for (int round = 0; round < 3; ++round) {
      co_await (first.execute(infer_proposal("a" + std::to_string(round))) &&
                second.execute(infer_proposal("b" + std::to_string(round))));
    }
  };
  run(both());
  EXPECT_EQ(tools->calls().size(), 6u);
  // Each round starts with the node queued, so each sends it at least once.
  EXPECT_GE(model->embeds().size(), 3u);
  EXPECT_LE(model->embeds().size(), 6u);
  EXPECT_EQ(model->max_in_flight.load(), 1);
  EXPECT_EQ(engine->pending_embeddings(), std::vector<NodeIndex>{0});
}

// Counts 10 ms ticks until `stop`; owns what it reads, since it outlives
// the test body.
boost::asio::awaitable<void> tick(std::shared_ptr<std::atomic<int>> ticks, std::shared_ptr<std::atomic<bool>> stop) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  while (!stop->load()) {
    timer.expires_after(std::chrono::milliseconds(10));
    co_await timer.async_wait(boost::asio::use_awaitable);
    ++*ticks;
  }
}

// The flush is awaited: the assembly goes on only once the vectors are in,
// and other tasks of the runtime run meanwhile. The scripted model answers
// only after a ticker on the runtime has ticked three times, which it
// could not do if the flush held the worker.
TEST(ExecutorHook, TheEmbeddingFlushLetsTheRuntimeRun) {
  auto model = std::make_shared<ScriptedInference>();
  auto ticks = std::make_shared<std::atomic<int>>(0);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  model->before_embed = [ticks]() -> boost::asio::awaitable<void> {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    // A generous limit only ends a wait that would never succeed.
    for (int waited = 0; ticks->load() < 3 && waited < 60'000; waited += 10) {
      timer.expires_after(std::chrono::milliseconds(10));
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
  };
  auto engine = std::make_shared<MemoryEngine>(halyn_memgine::example_config(), model);
  const NodeIndex n = engine->ingest_fact(fact("p", "price", "10"));
  auto body = [&]() -> boost::asio::awaitable<std::string> {
    boost::asio::co_spawn(co_await boost::asio::this_coro::executor, tick(ticks, stop), boost::asio::detached);
    LockedEngine locked(engine);
    auto guard = co_await locked.lock();
    std::string text = co_await (*guard)->build_context("price");
    stop->store(true);
    co_return text;
  };
  EXPECT_EQ(run(body()), "## Current Facts\n- [p] [usr] price: 10");
  EXPECT_GE(ticks->load(), 3);
  EXPECT_NE(engine->embedding(n), nullptr);
}

// Opens `gate` once a generous limit has passed without `done`, noting
// that it did: a wait that would never end then fails instead of hanging.
// Owns what it reads, since it may outlive the test body by a tick.
boost::asio::awaitable<void> open_unless_done(std::shared_ptr<halyn_testing::Gate> gate,
                                              std::shared_ptr<std::atomic<bool>> done,
                                              std::shared_ptr<std::atomic<bool>> opened) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (int waited = 0; !done->load() && waited < 60'000; waited += 10) {
    timer.expires_after(std::chrono::milliseconds(10));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  if (done->load()) co_return;
  opened->store(true);
  gate->open();
}

halyn_ir::ActionProposal consolidate_proposal() {
  auto value = halyn_core::json::parse(R"({"id":"c","source":"test","actions":[
      {"id":"c","type":"tool_call","tool":"memory.consolidate"}]})")
                   .value();
  return halyn_core::json::read_value<halyn_ir::ActionProposal>(value).value();
}

// A consolidation whose compaction waits inside its model call, held there
// by a gate, while a second runtime over the same engine runs an "infer"
// (one runtime would run the two proposals one after the other): the infer
// gets its context and finishes before the gate opens, and the pass then
// ends as it would alone. A watchdog opens the gate only if the infer
// never finishes, so that an engine which blocks fails instead of hanging.
TEST(ExecutorHook, AnInferRunsWhileAConsolidationWaitsForItsModel) {
  CompactingConversation conversation;
  const auto& model = conversation.model;
  const auto& engine = conversation.engine;
  auto entered = std::make_shared<halyn_testing::Gate>();
  auto release = std::make_shared<halyn_testing::Gate>();
  model->before_generate = [entered, release]() -> boost::asio::awaitable<void> {
    entered->open();
    co_await release->wait();
  };
  auto tools = std::make_shared<RecordingInferenceTools>();
  // One slot for both, as runtimes sharing an engine always could.
  auto slot = std::make_shared<LockedEngine>(engine);
  Runtime consolidating = Runtime().with_learning(slot);
  Runtime inferring = Runtime().with_learning(slot);
  for (Runtime* runtime : {&consolidating, &inferring}) {
    // Learning would ask the held model as well.
    runtime->set_learning_enabled(false);
    runtime->set_inference(tools);
    run(runtime->register_tools({"infer", "memory.consolidate"}));
  }

  auto opened_by_watchdog = std::make_shared<std::atomic<bool>>(false);
  auto infer_done = std::make_shared<std::atomic<bool>>(false);
  const auto infer_once_held = [&]() -> boost::asio::awaitable<halyn_ir::ProposalResult> {
    co_await entered->wait();
    boost::asio::co_spawn(co_await boost::asio::this_coro::executor,
                          open_unless_done(release, infer_done, opened_by_watchdog), boost::asio::detached);
    auto inferred = co_await inferring.execute(infer_proposal("i"));
    infer_done->store(true);
    release->open();
    co_return inferred;
  };
  using namespace boost::asio::experimental::awaitable_operators;
  auto body = [&]() -> boost::asio::awaitable<std::tuple<halyn_ir::ProposalResult, halyn_ir::ProposalResult>> {
    co_return co_await (infer_once_held() && consolidating.execute(consolidate_proposal()));
  };
  const auto [inferred, consolidated] = run(body());
  EXPECT_FALSE(opened_by_watchdog->load());
  ASSERT_EQ(tools->calls().size(), 1u);
  EXPECT_TRUE(tools->calls()[0].second["context"].get<std::string>().starts_with(
      "## Current Facts\n- [p] [usr] price: 10 euro\n\n## Recent Context"));
  ASSERT_EQ(consolidated.results.size(), 1u);
  ASSERT_TRUE(consolidated.results[0].output);
  const Json& report = *consolidated.results[0].output;
  EXPECT_EQ(inferred.results.size(), 1u);
  EXPECT_EQ(report["turns_compacted"], Json(10));
  EXPECT_EQ(report["summaries_created"], Json(1));
  EXPECT_EQ(model->generate_requests.size(), 1u);
}

}  // namespace executor_hook_test
