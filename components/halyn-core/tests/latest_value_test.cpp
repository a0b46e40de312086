#include "halyn/core/latest_value.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "halyn/core/runtime.hpp"

namespace latest_value_test {

namespace asio = boost::asio;
using halyn_core::LatestValueReader;
using halyn_core::make_latest_value;

// Spawns a wait for the next change on `context`: its answer, then the
// value the reader finds.
void spawn_wait(asio::io_context& context, LatestValueReader<std::string>& reader, std::optional<bool>& answer,
                std::string& found) {
  asio::co_spawn(
      context,
      [&reader, &answer, &found]() -> asio::awaitable<void> {
        answer = co_await reader.changed();
        found = reader.get();
      },
      asio::detached);
}

TEST(LatestValue, AReaderSeesWhatIsNewerThanWhatItReadLast) {
  auto [writer, reader] = make_latest_value<std::string>("a");
  EXPECT_FALSE(reader.has_changed());
  EXPECT_EQ(reader.get(), "a");
  writer.set("b");
  writer.set("c");
  auto late = writer.subscribe();
  EXPECT_TRUE(reader.has_changed());
  EXPECT_FALSE(late.has_changed());
  // Two changes read as one: only the latest value is kept.
  EXPECT_EQ(reader.get(), "c");
  EXPECT_FALSE(reader.has_changed());
  // A copy starts from what its original saw.
  writer.set("d");
  auto copy = reader;
  EXPECT_TRUE(copy.has_changed());
  EXPECT_EQ(copy.get(), "d");
  EXPECT_TRUE(reader.has_changed());
  EXPECT_EQ(writer.get(), "d");
}

TEST(LatestValue, EveryWaitingReaderResumesOnAChange) {
  asio::io_context context;
  auto [writer, first] = make_latest_value<std::string>("old");
  std::vector<LatestValueReader<std::string>> readers = {first, writer.subscribe(), writer.subscribe()};
  std::vector<std::optional<bool>> answers(readers.size());
  std::vector<std::string> found(readers.size());
  for (std::size_t i = 0; i < readers.size(); ++i) spawn_wait(context, readers[i], answers[i], found[i]);
  context.poll();
  for (const auto& answer : answers) EXPECT_EQ(answer, std::nullopt);
  writer.set("new");
  context.poll();
  for (std::size_t i = 0; i < readers.size(); ++i) {
    EXPECT_EQ(answers[i], true);
    EXPECT_EQ(found[i], "new");
  }
}

TEST(LatestValue, ChangedAfterTheWriterIsGone) {
  struct Case {
    const char* what;
    bool set_before_drop;
    std::vector<bool> answers;
  };
  const std::vector<Case> cases = {
      {"nothing newer: false at once", false, {false}},
      {"a newer value is still reported, then false", true, {true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto [writer, reader] = make_latest_value<int>(0);
    if (c.set_before_drop) writer.set(1);
    { auto gone = std::move(writer); }
    std::vector<bool> answers;
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      answers.push_back(halyn_core::block_on([&reader = reader]() -> asio::awaitable<bool> {
        bool changed = co_await reader.changed();
        if (changed) reader.get();
        co_return changed;
      }()));
    }
    EXPECT_EQ(answers, c.answers);
  }
}

TEST(LatestValue, DroppingTheWriterEndsAPendingWait) {
  asio::io_context context;
  auto [writer, reader] = make_latest_value<std::string>("x");
  std::optional<bool> answer;
  std::string found;
  spawn_wait(context, reader, answer, found);
  context.poll();
  ASSERT_EQ(answer, std::nullopt);
  { auto gone = std::move(writer); }
  context.poll();
  EXPECT_EQ(answer, false);
  EXPECT_EQ(found, "x");
}

TEST(LatestValue, ACancelledWaitLeavesTheOthersWaiting) {
  asio::io_context context;
  auto [writer, reader] = make_latest_value<std::string>("x");
  auto other = writer.subscribe();
  asio::cancellation_signal cancel;
  std::exception_ptr ended;
  bool finished = false;
  asio::co_spawn(context, reader.changed(), asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, bool) {
                   ended = e;
                   finished = true;
                 }));
  std::optional<bool> answer;
  std::string found;
  spawn_wait(context, other, answer, found);
  context.poll();
  cancel.emit(asio::cancellation_type::terminal);
  context.poll();
  ASSERT_TRUE(finished);
  ASSERT_TRUE(ended);
  try {
    std::rethrow_exception(ended);
  } catch (const boost::system::system_error& error) {
    EXPECT_EQ(error.code(), asio::error::operation_aborted);
  }
  EXPECT_EQ(answer, std::nullopt);
  writer.set("y");
  context.poll();
  EXPECT_EQ(answer, true);
  EXPECT_EQ(found, "y");
}

// A writer on a thread of its own and a reader on the runtime: the reader
// sees values that only grow and always reaches the last one.
TEST(LatestValue, AReaderOnTheRuntimeFollowsAWriterOnAThread) {
  constexpr int kLast = 2000;
  auto [writer, reader] = make_latest_value<int>(0);
  std::thread writing([&writer = writer] {
    for (int i = 1; i <= kLast; ++i) writer.set(i);
  });
  auto seen = halyn_core::block_on([&reader = reader]() -> asio::awaitable<std::vector<int>> {
    std::vector<int> seen = {reader.get()};
    while (seen.back() < kLast) {
      co_await reader.changed();
      seen.push_back(reader.get());
    }
    co_return seen;
  }());
  writing.join();
  EXPECT_EQ(seen.back(), kLast);
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);
}

}  // namespace latest_value_test
