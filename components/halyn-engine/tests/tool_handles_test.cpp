#include "halyn/engine/tool_handles.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "halyn/testing/manual_clock.hpp"

namespace halyn_engine::tool_handles {
namespace {

namespace asio = boost::asio;
using json = halyn_core::json::Json;
using namespace std::chrono_literals;
using halyn_testing::ManualClock;

ToolStreamChunk text(std::string t) { return {ToolStreamChunk::Text{std::move(t)}}; }
ToolStreamChunk final_of(json value) { return {ToolStreamChunk::Final{std::move(value)}}; }
ToolStreamChunk error_of(std::string message) { return {ToolStreamChunk::Error{std::move(message)}}; }

// Runs every coroutine on one io_context driven by the test thread, so that
// a drain has done all it can once `settle` returns.
class ToolHandlesTest : public ::testing::Test {
 protected:
  template <class T>
  T run(asio::awaitable<T> work) {
    auto future = asio::co_spawn(context_, std::move(work), asio::use_future);
    settle();
    return future.get();
  }
  void settle() {
    context_.restart();
    context_.poll();
  }

  HandleEntry running_entry(std::string tool = "crawl") {
    HandleEntry entry;
    entry.tool = std::move(tool);
    entry.action_id = "a1";
    return entry;
  }
  // Registers `id` and starts its drain; answers the sender and the token.
  std::pair<ToolStreamSender, halyn_core::CancelToken> start(const std::string& id) {
    auto [sender, receiver] = make_tool_stream();
    HandleEntry entry = running_entry();
    halyn_core::CancelToken cancel = entry.cancel;
    run(registry_->register_handle(id, std::move(entry)));
    spawn_drain(context_.get_executor(), registry_, id, std::move(receiver), cancel);
    return {std::move(sender), cancel};
  }
  HandleEntry entry(const std::string& id) { return run(registry_->entry(id)).value(); }
  bool present(const std::string& id) { return run(registry_->entry(id)).has_value(); }

  ManualClock clock_;
  std::shared_ptr<ToolHandleRegistry> registry_ = std::make_shared<ToolHandleRegistry>(clock_);
  // Last, so that drains still pending are destroyed before the registry.
  asio::io_context context_;
};

TEST_F(ToolHandlesTest, AFullBufferDropsItsOldestChunksAndCountsThem) {
  auto [sender, cancel] = start("h");
  for (int i = 0; i < 1030; ++i) ASSERT_TRUE(sender.send(text(std::to_string(i))));
  ASSERT_TRUE(sender.send(final_of(json(42))));
  settle();

  HandleEntry done = entry("h");
  EXPECT_EQ(done.status, HandleStatus::completed);
  EXPECT_EQ(done.chunks.size(), kMaxBufferedChunks);
  EXPECT_EQ(done.dropped_chunks, 7u);
  EXPECT_EQ(std::get<ToolStreamChunk::Text>(done.chunks.front().form).text, "7");
  EXPECT_EQ(std::get<ToolStreamChunk::Text>(done.chunks[1022].form).text, "1029");
  EXPECT_TRUE(done.chunks.back().is_terminal());
  ASSERT_TRUE(done.result.has_value());
  EXPECT_EQ(*done.result, json(42));
  EXPECT_EQ(done.finished_at, clock_.now());
}

struct EndingCase {
  std::string name;
  std::vector<ToolStreamChunk> chunks;
  HandleStatus status;
  std::optional<std::string> error;
  std::size_t buffered;
};

TEST_F(ToolHandlesTest, HowAStreamEndsDecidesItsEntry) {
  const std::vector<EndingCase> cases = {
      {"sender dropped before a terminal chunk", {text("a"), text("b")}, HandleStatus::failed,
       std::string(kClosedWithoutTerminal), 2},
      {"sender dropped at once", {}, HandleStatus::failed, std::string(kClosedWithoutTerminal), 0},
      {"the first error wins and ends collection", {text("a"), error_of("boom"), text("late"), error_of("again")},
       HandleStatus::failed, "boom", 2},
      {"a final result ends collection", {final_of(json("ok")), error_of("late")}, HandleStatus::completed,
       std::nullopt, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string id = new_handle_id();
    {
      auto [sender, cancel] = start(id);
      for (const auto& chunk : c.chunks) sender.send(chunk);
    }
    settle();
    HandleEntry done = entry(id);
    EXPECT_EQ(done.status, c.status);
    EXPECT_EQ(done.error, c.error);
    EXPECT_EQ(done.chunks.size(), c.buffered);
    EXPECT_TRUE(done.finished_at.has_value());
  }
}

TEST_F(ToolHandlesTest, ADrainThatSawATerminalChunkRefusesFurtherSends) {
  auto [sender, cancel] = start("h");
  ASSERT_TRUE(sender.send(error_of("boom")));
  settle();
  EXPECT_FALSE(sender.send(text("late")));
}

TEST_F(ToolHandlesTest, FinishedEntriesAreReapedFromNineHundredSecondsOn) {
  { auto [sender, cancel] = start("old"); }
  auto [running, running_cancel] = start("running");
  settle();
  ASSERT_EQ(entry("old").status, HandleStatus::failed);

  clock_.advance(899s);
  run(registry_->register_handle("b", running_entry()));
  EXPECT_TRUE(present("old"));

  clock_.advance(999ms);
  run(registry_->register_handle("c", running_entry()));
  EXPECT_TRUE(present("old")) << "899.999 s is not yet 900 whole seconds";

  clock_.advance(1ms);
  run(registry_->register_handle("d", running_entry()));
  EXPECT_FALSE(present("old"));
  EXPECT_TRUE(present("running"));
}

TEST_F(ToolHandlesTest, RegisteringUnderATakenIdReplacesTheEntry) {
  run(registry_->register_handle("h", running_entry("first")));
  run(registry_->register_handle("h", running_entry("second")));
  EXPECT_EQ(entry("h").tool, "second");
}

TEST_F(ToolHandlesTest, CancellingStopsTheDrainAndLeavesTheEntryRunningForGood) {
  auto [sender, cancel] = start("h");
  sender.send(text("a"));
  sender.send(text("b"));
  settle();
  sender.send(text("waiting"));
  cancel.cancel();
  EXPECT_FALSE(sender.send(text("after")));
  settle();

  HandleEntry stopped = entry("h");
  EXPECT_EQ(stopped.status, HandleStatus::running);
  EXPECT_EQ(stopped.chunks.size(), 2u);
  EXPECT_FALSE(stopped.finished_at.has_value());

  clock_.advance(24h);
  run(registry_->register_handle("other", running_entry()));
  EXPECT_TRUE(present("h"));
}

TEST_F(ToolHandlesTest, ATokenCancelledBeforeTheDrainStartsTakesNoChunk) {
  auto [sender, receiver] = make_tool_stream();
  HandleEntry fresh = running_entry();
  halyn_core::CancelToken cancel = fresh.cancel;
  run(registry_->register_handle("h", std::move(fresh)));
  sender.send(text("queued"));
  cancel.cancel();
  spawn_drain(context_.get_executor(), registry_, "h", std::move(receiver), cancel);
  settle();
  EXPECT_EQ(entry("h").status, HandleStatus::running);
  EXPECT_TRUE(entry("h").chunks.empty());
}

TEST_F(ToolHandlesTest, StartingAHandleAnswersRunningWithItsId) {
  auto [sender, receiver] = make_tool_stream();
  json answer = run(start_handle(registry_, "crawl", "a7", std::move(receiver)));
  ASSERT_TRUE(answer.is_object());
  EXPECT_EQ(answer.size(), 2u);
  EXPECT_EQ(answer["status"], "running");
  std::string id = answer["tool_handle"].get<std::string>();
  ASSERT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);

  HandleEntry started = entry(id);
  EXPECT_EQ(started.tool, "crawl");
  EXPECT_EQ(started.action_id, "a7");
  EXPECT_EQ(started.status, HandleStatus::running);
  sender.send(final_of(json(1)));
  settle();
  EXPECT_EQ(entry(id).status, HandleStatus::completed);
}

TEST_F(ToolHandlesTest, AcceptedChunksArePublishedWithTheirHandle) {
  auto events = registry_->subscribe();
  auto [sender, cancel] = start("h");
  sender.send(text("a"));
  sender.send(final_of(json(2)));
  sender.send(text("dropped after the end"));
  settle();

  std::vector<std::string> seen;
  while (auto event = events.try_receive()) {
    EXPECT_EQ(event->handle_id, "h");
    seen.push_back(event->chunk.is_terminal() ? "final" : std::get<ToolStreamChunk::Text>(event->chunk.form).text);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "final"}));
}

// Drains on two threads while a third sends and a fourth cancels: whichever
// wins, the entry stays consistent. Checked under the thread sanitizer.
TEST(ToolHandlesThreads, DrainsRacingSendersAndCancellationKeepTheirEntriesConsistent) {
  constexpr int kHandles = 8;
  constexpr int kChunks = 300;
  asio::io_context context;
  auto registry = std::make_shared<ToolHandleRegistry>();
  auto events = registry->subscribe();
  std::vector<ToolStreamSender> senders;
  std::vector<halyn_core::CancelToken> tokens(kHandles);
  for (int h = 0; h < kHandles; ++h) {
    HandleEntry entry;
    entry.cancel = tokens[h];
    asio::co_spawn(context, registry->register_handle(std::to_string(h), std::move(entry)), asio::detached);
  }
  context.run();
  context.restart();
  for (int h = 0; h < kHandles; ++h) {
    auto [sender, receiver] = make_tool_stream();
    spawn_drain(context.get_executor(), registry, std::to_string(h), std::move(receiver), tokens[h]);
    senders.push_back(std::move(sender));
  }
  auto guard = asio::make_work_guard(context);
  std::vector<std::thread> workers;
  for (int i = 0; i < 2; ++i) workers.emplace_back([&] { context.run(); });
  std::thread sending([&] {
    for (int i = 0; i < kChunks; ++i)
      for (auto& sender : senders) sender.send(text(std::to_string(i)));
    for (auto& sender : senders) sender.send(final_of(json(true)));
    senders.clear();
  });
  std::thread cancelling([&] {
    for (int h = 0; h < kHandles; h += 2) tokens[h].cancel();
  });
  sending.join();
  cancelling.join();
  guard.reset();
  for (auto& worker : workers) worker.join();

  context.restart();
  for (int h = 0; h < kHandles; ++h) {
    auto future = asio::co_spawn(context, registry->entry(std::to_string(h)), asio::use_future);
    context.run();
    context.restart();
    HandleEntry entry = future.get().value();
    if (h % 2 == 1) {
      EXPECT_EQ(entry.status, HandleStatus::completed);
    }
    EXPECT_EQ(entry.finished_at.has_value(), entry.status != HandleStatus::running);
    EXPECT_LE(entry.chunks.size(), static_cast<std::size_t>(kChunks + 1));
  }
  std::size_t published = 0;
  while (events.try_receive()) ++published;
  EXPECT_GT(published + events.lost(), 0u);
}

}  // namespace
}  // namespace halyn_engine::tool_handles
