#include "halyn/core/task_local.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/error_code.hpp>

#include "halyn/core/runtime.hpp"

namespace asio = boost::asio;

namespace task_local_test {

constexpr halyn_core::TaskLocal<std::string> kLabel;
constexpr halyn_core::TaskLocal<int> kDepth;

using Seen = std::vector<std::string>;

// What the running task sees: its label, or "none", and its depth after a
// "#" when one is installed.
std::string seen_now() {
  const auto label = kLabel.current();
  const auto depth = kDepth.current();
  std::string seen = label ? *label : "none";
  if (depth) seen += "#" + std::to_string(*depth);
  return seen;
}

asio::awaitable<void> pause() {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> note(Seen& seen) {
  seen.push_back(seen_now());
  co_return;
}

asio::awaitable<void> note_across_suspensions(Seen& seen) {
  seen.push_back(seen_now());
  co_await pause();
  seen.push_back(seen_now());
  co_await halyn_core::run_blocking([&seen] { seen.push_back(seen_now()); });
  seen.push_back(seen_now());
}

asio::awaitable<void> suspended_in_a_scope(Seen& seen) {
  co_await kLabel.scoped("a", note_across_suspensions(seen));
  seen.push_back(seen_now());
}

asio::awaitable<void> outside_every_scope(Seen& seen) { co_await note_across_suspensions(seen); }

asio::awaitable<void> inner_body(Seen& seen) {
  seen.push_back(seen_now());
  co_await pause();
  seen.push_back(seen_now());
}

asio::awaitable<void> outer_body(Seen& seen) {
  seen.push_back(seen_now());
  co_await kLabel.scoped("inner", inner_body(seen));
  seen.push_back(seen_now());
}

asio::awaitable<void> inner_scope_hides_the_outer(Seen& seen) { co_await kLabel.scoped("outer", outer_body(seen)); }

asio::awaitable<void> depth_body(Seen& seen) {
  co_await kDepth.scoped(2, note_across_suspensions(seen));
  seen.push_back(seen_now());
}

asio::awaitable<void> keys_nest_freely(Seen& seen) { co_await kLabel.scoped("a", depth_body(seen)); }

asio::awaitable<void> failing_body(Seen& seen) {
  seen.push_back(seen_now());
  co_await pause();
  throw std::runtime_error("failed inside");
}

asio::awaitable<void> catching_body(Seen& seen) {
  try {
    co_await kLabel.scoped("inner", failing_body(seen));
  } catch (const std::runtime_error& e) {
    seen.push_back(e.what());
  }
  seen.push_back(seen_now());
}

asio::awaitable<void> failure_ends_the_scope(Seen& seen) { co_await kLabel.scoped("outer", catching_body(seen)); }

// A call served on the blocking pool whose serving thread resumes the caller
// itself, as the queue of Python calls does.
asio::awaitable<std::thread::id> served_and_resumed_by_the_pool(Seen& seen) {
  return halyn_core::detail::run_posted(
      [&seen] {
        seen.push_back(seen_now());
        return std::this_thread::get_id();
      },
      [](std::move_only_function<void()> job) { halyn_core::detail::post_blocking(std::move(job)); },
      [](const asio::any_io_executor& target, std::move_only_function<void()> continuation) {
        if (!halyn_core::detail::run_as_worker(continuation)) asio::post(target, std::move(continuation));
      });
}

asio::awaitable<void> continued_body(Seen& seen) {
  const std::thread::id served_on = co_await served_and_resumed_by_the_pool(seen);
  if (std::this_thread::get_id() == served_on) seen.push_back("on the serving thread");
  seen.push_back(seen_now());
  co_await pause();
  seen.push_back(seen_now());
}

asio::awaitable<void> continued_by_a_pool_thread(Seen& seen) { co_await kLabel.scoped("a", continued_body(seen)); }

asio::awaitable<void> note_after_a_pause(Seen& seen) {
  co_await pause();
  seen.push_back(seen_now());
}

asio::awaitable<void> children_body(Seen& seen) {
  auto own = co_await asio::this_coro::executor;
  co_await asio::co_spawn(own, note_after_a_pause(seen), asio::use_awaitable);
  auto workers = halyn_core::runtime().executor();
  co_await asio::co_spawn(workers, note_after_a_pause(seen), asio::use_awaitable);
}

// The scope's operation ends right after a timer, so its last handler may
// resume the caller inline.
asio::awaitable<void> ends_after_a_timer(Seen& seen) {
  co_await kLabel.scoped("a", note_after_a_pause(seen));
  seen.push_back(seen_now());
}

asio::awaitable<void> children_of_the_operation(Seen& seen) { co_await kLabel.scoped("a", children_body(seen)); }

struct Case {
  const char* name;
  asio::awaitable<void> (*body)(Seen&);
  Seen expected;
  // Whether the case also runs as work marked `on_calling_thread`.
  bool on_calling_thread = true;
};

const Case kCases[] = {
    {"outside every scope", outside_every_scope, {"none", "none", "none", "none"}},
    {"a scope across timers and the blocking pool", suspended_in_a_scope, {"a", "a", "a", "a", "none"}},
    {"an inner scope hides the outer until it ends", inner_scope_hides_the_outer,
     {"outer", "inner", "inner", "outer"}},
    {"scopes of different keys nest", keys_nest_freely, {"a#2", "a#2", "a#2", "a#2", "a"}},
    {"the caller's own values are back when the operation's end resumes it", ends_after_a_timer, {"a", "none"}},
    {"a failure ends the scope it left", failure_ends_the_scope, {"inner", "failed inside", "outer"}},
    // The serving thread resumes a worker's task; a caller's work stays
    // with its caller.
    {"continued by a blocking-pool thread", continued_by_a_pool_thread,
     {"a", "on the serving thread", "a", "a"}, false},
    {"a child on the operation's executor is part of it, one on the workers' is not", children_of_the_operation,
     {"a", "none"}},
};

TEST(TaskLocal, EachCaseSeesItsOwnValues) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Seen on_worker;
    halyn_core::block_on(c.body(on_worker));
    EXPECT_EQ(on_worker, c.expected);
    if (c.on_calling_thread) {
      Seen on_caller;
      halyn_core::block_on(halyn_core::on_calling_thread(c.body(on_caller)));
      EXPECT_EQ(on_caller, c.expected);
    }
    EXPECT_EQ(seen_now(), "none") << "a task's value stayed on the thread that waited for it";
  }
}

using Signal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// Both tasks are inside their scopes before either reads: each announces
// itself and waits for the other.
asio::awaitable<Seen> meet_then_read(Signal& mine, Signal& theirs) {
  Seen seen{seen_now()};
  boost::system::error_code ok;
  co_await mine.async_send(ok, asio::use_awaitable);
  co_await theirs.async_receive(asio::use_awaitable);
  for (int round = 0; round < 4; ++round) {
    co_await pause();
    seen.push_back(seen_now());
    co_await halyn_core::run_blocking([&seen] { seen.push_back(seen_now()); });
    seen.push_back(seen_now());
  }
  co_return seen;
}

asio::awaitable<Seen> armed_task(std::string label, Signal& mine, Signal& theirs) {
  co_return co_await kLabel.scoped(std::move(label), meet_then_read(mine, theirs));
}

TEST(TaskLocal, ConcurrentTasksEachReadTheirOwn) {
  ASSERT_TRUE(halyn_core::start_runtime());
  auto executor = halyn_core::runtime().executor();
  Signal a_started(executor, 1);
  Signal b_started(executor, 1);
  auto a = asio::co_spawn(executor, armed_task("a", a_started, b_started), asio::use_future);
  auto b = asio::co_spawn(executor, armed_task("b", b_started, a_started), asio::use_future);
  const Seen seen_by_a = a.get();
  const Seen seen_by_b = b.get();
  EXPECT_EQ(seen_by_a, Seen(13, "a"));
  EXPECT_EQ(seen_by_b, Seen(13, "b"));
}

}  // namespace task_local_test
