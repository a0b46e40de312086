// Many threads on one store. Every check here is an invariant that must hold
// whatever the threads' interleaving, so none depends on timing.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "halyn/core/runtime.hpp"
#include "halyn/state/state_store.hpp"
#include "state_testing.hpp"

namespace halyn_state {
namespace {

namespace asio = boost::asio;
using testing::Json;
using testing::journal_lines;
using testing::JournalDir;

TEST(StateStoreThreads, WritesAreSerialisedInVersionsTransitionsAndJournal) {
  JournalDir files;
  StateStore store{JournalOptions{.path = files.journal}};
  constexpr int kThreads = 8;
  constexpr int kWrites = 400;
  std::vector<std::vector<StateTransition>> returned(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kWrites; ++i) {
        // Two shared keys and one of the thread's own.
        const std::string key = i % 3 == 2 ? "own" + std::to_string(t) : "shared" + std::to_string(i % 3);
        auto record = store.set(key, i, "t" + std::to_string(t));
        if (record) returned[t].push_back(std::move(*record));
      }
    });
  }
  for (auto& thread : threads) thread.join();

  const std::vector<StateTransition> all = store.transitions_since(0);
  ASSERT_EQ(all.size(), std::size_t{kThreads * kWrites});
  std::map<std::string, std::uint64_t> last_version;
  for (const StateTransition& record : all) {
    EXPECT_EQ(*record.version, last_version[record.key] + 1) << record.key;
    last_version[record.key] = *record.version;
  }
  for (const auto& mine : returned) {
    ASSERT_EQ(mine.size(), std::size_t{kWrites});
    std::map<std::string, std::uint64_t> seen;
    for (const StateTransition& record : mine) {
      EXPECT_GT(*record.version, seen[record.key]);
      seen[record.key] = *record.version;
    }
  }
  const std::vector<std::string> lines = journal_lines(files.journal);
  ASSERT_EQ(lines.size(), all.size());
  for (std::size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(lines[i], halyn_core::json::write(all[i])) << i;
}

TEST(StateStoreThreads, NoReaderSeesPartOfABatch) {
  StateStore store;
  ASSERT_TRUE(store.set_batch({{"x", 0}, {"y", 0}}, "init").has_value());
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 1; i <= 2000; ++i) (void)store.set_batch({{"x", i}, {"y", i}}, "w");
    done = true;
  });
  std::size_t torn = 0;
  auto check = [&] {
    const StateMap state = store.snapshot();
    if (state.at("x") != state.at("y")) ++torn;
    auto [entries, versions] = store.versioned_snapshot();
    if (versions.at("x") != versions.at("y") || entries.at("x") != entries.at("y")) ++torn;
  };
  while (!done) check();
  writer.join();
  check();
  EXPECT_EQ(torn, 0u);
  EXPECT_EQ(store.get("x"), Json(2000));
}

TEST(StateStoreThreads, RestoresAndWritesInterleaveWhole) {
  JournalDir files;
  StateStore store{JournalOptions{.path = files.journal}};
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i) (void)store.set_batch({{"x", i}, {"y", i}}, "w");
  });
  for (int i = 0; i < 30; ++i) {
    auto outcome = store.restore({{"x", -1}, {"y", -1}}, 0);
    EXPECT_TRUE(outcome.has_value() && outcome->durable());
  }
  writer.join();
  // The journal is one snapshot followed by whole batch lines.
  for (const std::string& line : journal_lines(files.journal)) {
    EXPECT_TRUE(halyn_core::json::parse(line).has_value()) << line;
  }
  EXPECT_EQ(store.snapshot().size(), 2u);
}

// Every coroutine runs on one strand, and a waiter counts its arrival in the
// same step that queues it, so the order of the queue is the order of the
// arrivals whatever the threads do.
TEST(ProposalExecutionPermit, WaitersResumeInArrivalOrder) {
  StateStore store;
  constexpr int kWaiters = 6;
  std::vector<int> order;
  int arrived = 0;
  auto strand = asio::make_strand(halyn_core::runtime().executor());
  auto body = [&]() -> asio::awaitable<void> {
    auto held = co_await store.lock_proposal_execution();
    for (int i = 0; i < kWaiters; ++i) {
      asio::co_spawn(
          strand,
          [&, i]() -> asio::awaitable<void> {
            ++arrived;
            auto guard = co_await store.lock_proposal_execution();
            order.push_back(i);
          },
          asio::detached);
    }
    while (arrived < kWaiters) co_await asio::post(strand, asio::use_awaitable);
    EXPECT_TRUE(order.empty());
    { auto release = std::move(held); }
    // Queued behind every waiter: each has run once this resumes.
    auto last = co_await store.lock_proposal_execution();
    EXPECT_EQ(order.size(), std::size_t{kWaiters});
  };
  halyn_core::block_on(asio::co_spawn(strand, body, asio::use_awaitable));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

}  // namespace
}  // namespace halyn_state
