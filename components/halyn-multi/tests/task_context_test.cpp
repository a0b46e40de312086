#include "halyn/multi/task_context.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "halyn/core/runtime.hpp"

namespace task_context_test {

namespace asio = boost::asio;
using halyn_core::json::Json;
using halyn_multi::AgentContext;
using halyn_multi::kAgentContext;
using halyn_multi::TaskScope;
using halyn_state::StateStore;

TEST(AgentContext, MergePublishesEveryPrivateKeyUnderTheAgentsName) {
  auto parent = std::make_shared<StateStore>();
  ASSERT_TRUE(parent->set("kept", Json(0), "run"));
  auto context = AgentContext::make("w1", parent);
  EXPECT_TRUE(context.state->keys().empty());
  EXPECT_NE(context.state, parent);
  ASSERT_TRUE(context.state->set("x", Json(1), "step"));
  ASSERT_TRUE(context.state->set("y", Json("two"), "step"));
  EXPECT_FALSE(parent->get("x"));

  context.merge_to_parent();

  EXPECT_TRUE(halyn_core::json::exactly_equal(*parent->get("x"), Json(1)));
  EXPECT_TRUE(halyn_core::json::exactly_equal(*parent->get("y"), Json("two")));
  EXPECT_TRUE(parent->get("kept"));
  const auto merged = parent->transitions_since(1);
  ASSERT_EQ(merged.size(), 2u);
  for (const auto& write : merged) EXPECT_EQ(write.action_id, "w1") << write.key;
  EXPECT_EQ(context.state->transition_count(), 2u);
  EXPECT_TRUE(halyn_core::json::exactly_equal(*context.state->get("x"), Json(1)));
  EXPECT_EQ(context.state->keys().size(), 2u);
}

using Seen = std::vector<std::string>;
using Signal = asio::experimental::channel<void(boost::system::error_code)>;

std::string seen_now() {
  auto context = kAgentContext.current();
  return context ? context->name : "none";
}

asio::awaitable<void> yield_to_others() {
  auto executor = co_await asio::this_coro::executor;
  co_await asio::post(executor, asio::use_awaitable);
}

// Both agents are inside their scopes before either goes on: each announces
// itself and waits for the other, then they take turns on the one thread.
asio::awaitable<Seen> agent_body(Signal& mine, Signal& theirs, bool through_blocking) {
  Seen seen{seen_now()};
  boost::system::error_code ok;
  co_await mine.async_send(ok, asio::use_awaitable);
  co_await theirs.async_receive(asio::use_awaitable);
  seen.push_back(seen_now());
  for (int round = 0; round < 3; ++round) {
    co_await yield_to_others();
    seen.push_back(seen_now());
    if (through_blocking) {
      co_await halyn_core::run_blocking([&seen] { seen.push_back(seen_now()); });
      seen.push_back(seen_now());
    }
  }
  co_return seen;
}

asio::awaitable<Seen> outside_every_scope() {
  Seen seen;
  for (int round = 0; round < 6; ++round) {
    co_await yield_to_others();
    seen.push_back(seen_now());
  }
  co_return seen;
}

TEST(TaskScope, InterleavedAgentsOnOneThreadEachSeeTheirOwnContext) {
  asio::io_context one_thread;
  // The blocking hop leaves nothing pending on the context while it runs, so
  // the context is kept running until every task has ended.
  auto running = asio::make_work_guard(one_thread);
  int finished = 0;
  std::vector<Seen> seen(3);
  auto keep = [&](int which) {
    return [&, which](std::exception_ptr error, Seen result) {
      if (error) ADD_FAILURE() << "task " << which << " failed";
      seen[which] = std::move(result);
      if (++finished == 3) running.reset();
    };
  };
  auto parent = std::make_shared<StateStore>();
  Signal a_started(one_thread, 1);
  Signal b_started(one_thread, 1);
  asio::co_spawn(one_thread, TaskScope::run(AgentContext::make("a", parent), agent_body(a_started, b_started, true)),
                 keep(0));
  asio::co_spawn(one_thread, TaskScope::run(AgentContext::make("b", parent), agent_body(b_started, a_started, false)),
                 keep(1));
  asio::co_spawn(one_thread, outside_every_scope(), keep(2));
  one_thread.run();

  EXPECT_EQ(seen[0], Seen(11, "a"));
  EXPECT_EQ(seen[1], Seen(5, "b"));
  EXPECT_EQ(seen[2], Seen(6, "none"));
  EXPECT_EQ(seen_now(), "none");
}

TEST(TaskScope, AnswersTheOperationsResult) {
  auto parent = std::make_shared<StateStore>();
  auto named = []() -> asio::awaitable<std::string> { co_return seen_now(); };
  EXPECT_EQ(halyn_core::block_on(TaskScope::run(AgentContext::make("w1", parent), named())), "w1");
  EXPECT_EQ(seen_now(), "none");
}

}  // namespace task_context_test
