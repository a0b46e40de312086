#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include "engine_fixtures.hpp"
#include "halyn/core/async_rw_lock.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/engine/inference.hpp"
#include "halyn/engine/runtime.hpp"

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
    auto engine = std::make_shared<MemgineEngine>(halyn_memgine::example_config(), nullptr);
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

// Every assembly embeds (the scripted model fails, so the node stays
// queued) and the embedding is slow: two runtimes that did not share the
// engine's lock would overlap there.
TEST(ExecutorHook, RuntimesSharingALockedEngineNeverOverlapEngineCalls) {
  auto model = std::make_shared<ScriptedInference>();
  model->latency = std::chrono::milliseconds(50);
  for (int i = 0; i < 8; ++i) model->embed_answers.push_back(std::unexpected(InferenceError::inference_failed("slow")));
  auto engine = std::make_shared<MemgineEngine>(halyn_memgine::example_config(), model);
  engine->ingest_fact(fact("p", "price", "10"));
  auto locked = std::make_shared<LockedEngine>(engine);
  auto tools = std::make_shared<RecordingInferenceTools>();
  Runtime first = Runtime().with_learning(locked);
  Runtime second = Runtime().with_learning(locked);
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
  EXPECT_EQ(model->embeds().size(), 6u);
  EXPECT_EQ(model->max_in_flight.load(), 1);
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
  auto engine = std::make_shared<MemgineEngine>(halyn_memgine::example_config(), model);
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

}  // namespace executor_hook_test
