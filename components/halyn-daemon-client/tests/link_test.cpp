// The daemon link under load and under faults, against the real test daemon:
// replies out of order, a connection dropped mid-burst, replies that cannot
// be read, frames over the limit, and a reply racing its own deadline.
#include <pthread.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <string>
#include <random>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "call_slot.hpp"
#include "halyn/testing/daemon_client_fixture.hpp"
#include "link.hpp"
#include "pending_calls.hpp"
#include "reply_id.hpp"

namespace client_test {
namespace {

using halyn_daemon_client::detail::CallOutcome;
using halyn_daemon_client::detail::CallSlot;
using halyn_daemon_client::detail::PendingCalls;
using halyn_daemon_client::detail::reply_id_of_unreadable;

using LinkTest = ClientTest;

TEST_F(LinkTest, SixtyFourCallersEachGetTheirOwnReplyWhenRepliesComeInRandomOrder) {
  constexpr int kCallers = 64;
  std::mt19937 random(13);
  Json replies = Json::array();
  for (int i = 0; i < kCallers; ++i) replies.push_back({{"echo", true}, {"delay_ms", random() % 200}});
  TestDaemon daemon(halyn_testing::DaemonOptions{.script = {{"shuffled", replies}}});
  auto client = connected(daemon);

  std::vector<std::future<std::expected<Json, std::string>>> calls;
  for (int i = 0; i < kCallers; ++i) {
    calls.push_back(std::async(std::launch::async, [&, i] { return call(*client, "shuffled", Json{{"caller", i}}); }));
  }
  for (int i = 0; i < kCallers; ++i) EXPECT_EQ(calls[i].get(), Json({{"caller", i}})) << "caller " << i;
  EXPECT_EQ(daemon.connections().size(), 1u);
}

TEST_F(LinkTest, ADropMidBurstFailsEveryWaiterAndTheNextCallReconnects) {
  constexpr int kCallers = 16;
  TestDaemon daemon(halyn_testing::DaemonOptions{.script = {{"wait", {{"hang", true}}}}});
  auto client = connected(daemon);
  std::vector<std::future<std::expected<Json, std::string>>> calls;
  for (int i = 0; i < kCallers; ++i) {
    calls.push_back(std::async(std::launch::async, [&] { return call(*client, "wait"); }));
  }
  daemon.received_texts(std::nullopt, 1 + kCallers);
  daemon.close_connection(std::nullopt, 1000, "", /*abort=*/true);
  for (auto& waiting : calls) EXPECT_EQ(waiting.get(), std::unexpected(std::string("rpc channel closed for wait")));

  EXPECT_EQ(call(*client, "echo", "again"), Json("again"));
  EXPECT_EQ(daemon.connections().size(), 2u);
}

TEST_F(LinkTest, AReplyWhoseBodyCannotBeReadFailsItsCallAtOnceAndTheLinkStaysUp) {
  struct Case {
    const char* name;
    std::string raw;  // the reply to the first call, id 3
  };
  const Case cases[] = {
      {"lone surrogate", R"({"id":3,"jsonrpc":"2.0","result":"\ud800"})"},
      {"error of the wrong type", R"({"error":"nope","id":3,"jsonrpc":"2.0"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestDaemon daemon(halyn_testing::DaemonOptions{.script = {{"broken", {{"raw", c.raw}}}}});
    auto client = connected(daemon);
    auto broken = call(*client, "broken");  // the default 30 s time-out would fail the test's patience
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("daemon reply to broken is unreadable: ")) << broken.error();
    EXPECT_EQ(call(*client, "echo", 1), Json(1));
    EXPECT_EQ(daemon.connections().size(), 1u);
  }
}

TEST_F(LinkTest, AFrameOverTheLimitClosesTheLinkAndSaysSo) {
  const std::string raw = R"({"id":3,"jsonrpc":"2.0","result":")" +
                          std::string(halyn_daemon_client::detail::kFrameLimit, 'x') + R"("})";
  TestDaemon daemon;
  daemon.script(Json{{"huge", {{"raw", raw}}}});
  auto client = connected(daemon);
  EXPECT_EQ(call(*client, "huge"),
            std::unexpected(fmt::format("rpc channel closed for huge: frame of {} bytes exceeds the limit of {}",
                                        raw.size(), halyn_daemon_client::detail::kFrameLimit)));
  EXPECT_EQ(call(*client, "echo", 2), Json(2));
  EXPECT_EQ(daemon.connections().size(), 2u);
}

// Enough large notifications at once that the socket fills and later ones
// queue behind the write in progress: they still leave in the order queued.
TEST_F(LinkTest, FramesQueuedBehindAWriteLeaveInTheOrderQueued) {
  constexpr int kFrames = 150;
  TestDaemon daemon;
  auto client = connected(daemon);
  const std::string filler(48 * 1024, 'x');
  using Sent = std::future<halyn_core::Result<void, halyn_daemon_client::LinkError>>;
  // Spawned from a runtime thread, each notification is queued before the
  // next one starts.
  auto queue_all = [&]() -> boost::asio::awaitable<std::vector<Sent>> {
    auto executor = co_await boost::asio::this_coro::executor;
    std::vector<Sent> sent;
    for (int n = 0; n < kFrames; ++n) {
      sent.push_back(boost::asio::co_spawn(executor, client->notify("note", Json{{"filler", filler}, {"n", n}}),
                                           boost::asio::use_future));
    }
    co_return sent;
  };
  for (auto& done : run(queue_all())) EXPECT_TRUE(done.get());

  std::vector<int> order;
  for (const auto& text : daemon.received_texts(std::nullopt, 1 + kFrames)) {
    const Json frame = Json::parse(text);
    if (frame.value("method", Json()) == Json("note")) order.push_back(frame["params"]["n"].get<int>());
  }
  std::vector<int> expected(kFrames);
  for (int n = 0; n < kFrames; ++n) expected[n] = n;
  EXPECT_EQ(order, expected);
  EXPECT_EQ(call(*client, "echo", 3), Json(3));
}

// The name and kernel id of the thread a client's notification handler runs
// on: its connection's thread.
struct ThreadSeen {
  std::string name;
  pid_t tid = 0;
};

ThreadSeen link_thread_of(DaemonClient& client, const TestDaemon& daemon) {
  auto seen = std::make_shared<std::promise<ThreadSeen>>();
  client.register_notification_handler("where", [seen](const Json&) {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen->set_value(ThreadSeen{name, gettid()});
  });
  daemon.notify("where");
  return seen->get_future().get();
}

bool thread_gone(pid_t tid) {
  const auto task = std::filesystem::path("/proc/self/task") / std::to_string(tid);
  // The thread may still be leaving when the drop returns.
  for (int i = 0; i < 1000; ++i) {
    if (!std::filesystem::exists(task)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST_F(LinkTest, EachClientHasAThreadOfItsOwnThatEndsWithTheConnectionOrTheClient) {
  TestDaemon daemon;
  auto first = connected(daemon);
  const ThreadSeen first_thread = link_thread_of(*first, daemon);
  auto second = connected(daemon);
  const ThreadSeen second_thread = link_thread_of(*second, daemon);
  EXPECT_EQ(first_thread.name, "halyn-link");
  EXPECT_EQ(second_thread.name, "halyn-link");
  EXPECT_NE(first_thread.tid, second_thread.tid);
  EXPECT_NE(first_thread.tid, gettid());

  first.reset();
  EXPECT_TRUE(thread_gone(first_thread.tid));
  EXPECT_EQ(call(*second, "echo", 1), Json(1));
  run(second->reset());
  EXPECT_TRUE(thread_gone(second_thread.tid));
  EXPECT_EQ(call(*second, "echo", 2), Json(2));
  const ThreadSeen reconnected = link_thread_of(*second, daemon);
  EXPECT_NE(reconnected.tid, second_thread.tid);
  second.reset();
  EXPECT_TRUE(thread_gone(reconnected.tid));
}

// A handler still at work does not keep the connection, or its thread,
// alive: the drop does not wait for it.
TEST_F(LinkTest, ADroppedClientDoesNotWaitForARequestHandlerStillAtWork) {
  halyn_core::log::ScopedCapture capture;
  TestDaemon daemon;
  auto client = connected(daemon);
  auto entered = std::make_shared<std::promise<void>>();
  client->register_handler("slow", [entered](Json) -> boost::asio::awaitable<
                                                      halyn_core::Result<Json, halyn_daemon_client::ServerRequestError>> {
    entered->set_value();
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 10s);
    co_await timer.async_wait(boost::asio::use_awaitable);
    co_return Json("late");
  });
  const ThreadSeen thread = link_thread_of(*client, daemon);
  daemon.push_request_nowait("slow", Json::object(), 1);
  entered->get_future().get();
  client.reset();
  EXPECT_TRUE(thread_gone(thread.tid));
  EXPECT_TRUE(capture.sink().find("halyn_daemon_client::proxy", "the connection's thread is still busy; it ends on its own")
                  .empty());
}

// Calls keep starting while the connection is dropped under them again and
// again: each ends once, with its reply or with the end of its connection,
// and none waits for ever.
TEST_F(LinkTest, CallsStartedWhileTheConnectionIsDroppedEachEndOnce) {
  constexpr int kCallers = 8;
  constexpr int kCalls = 150;
  TestDaemon daemon;
  auto client = connected(daemon);
  std::atomic<bool> calling{true};
  std::thread dropper([&] {
    while (calling.load()) {
      run(client->reset());
      std::this_thread::sleep_for(2ms);
    }
  });
  std::vector<std::future<std::vector<std::string>>> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.push_back(std::async(std::launch::async, [&, c] {
      std::vector<std::string> odd;
      for (int n = 0; n < kCalls; ++n) {
        const Json params{{"caller", c}, {"n", n}};
        auto reply = call(*client, "echo", params);
        if (reply ? *reply != params : reply.error() != "rpc channel closed for echo") {
          odd.push_back(reply ? reply->dump() : reply.error());
        }
      }
      return odd;
    }));
  }
  for (auto& caller : callers) EXPECT_EQ(caller.get(), std::vector<std::string>());
  calling = false;
  dropper.join();
  EXPECT_EQ(call(*client, "echo", 4), Json(4));
}

// The sweep and the reply race for the same call many times over: each call
// ends once, and the one that took it out of the table is the one it saw.
TEST(PendingCallsTest, AReplyRacingItsDeadlineGivesExactlyOneOutcome) {
  auto calls = std::make_shared<PendingCalls>(halyn_core::runtime().executor());
  for (std::uint64_t id = 0; id < 300; ++id) {
    auto slot = std::make_shared<CallSlot>();
    ASSERT_TRUE(calls->add(id, slot, std::chrono::microseconds(id % 50)));
    std::this_thread::sleep_for(std::chrono::microseconds(id % 40));
    const bool delivered = calls->finish(id, CallOutcome{CallOutcome::Kind::reply, Json(id), {}});
    std::promise<void> woken;
    slot->async_wait([&] { woken.set_value(); });
    woken.get_future().get();
    const CallOutcome outcome = slot->take();
    EXPECT_EQ(outcome.kind, delivered ? CallOutcome::Kind::reply : CallOutcome::Kind::timed_out) << id;
    EXPECT_FALSE(calls->finish(id, CallOutcome{}));
  }
}

TEST(PendingCallsTest, AClosedTableFailsItsCallsAndTakesNoMore) {
  auto calls = std::make_shared<PendingCalls>(halyn_core::runtime().executor());
  auto slot = std::make_shared<CallSlot>();
  ASSERT_TRUE(calls->add(7, slot, std::nullopt));
  EXPECT_EQ(calls->close("gone"), 1u);
  std::promise<void> woken;
  slot->async_wait([&] { woken.set_value(); });
  woken.get_future().get();
  const CallOutcome outcome = slot->take();
  EXPECT_EQ(outcome.kind, CallOutcome::Kind::closed);
  EXPECT_EQ(outcome.detail, "gone");
  EXPECT_FALSE(calls->add(8, std::make_shared<CallSlot>(), std::nullopt));
  EXPECT_EQ(calls->close("again"), 0u);
}

TEST(ReplyIdTest, TheIdOfAnUnreadableReply) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> id;
  };
  const Case cases[] = {
      {R"({"id":3,"result":"\ud800"})", 3},
      {R"( { "result" : {"a":[1,"}"]} , "id" : 18446744073709551615 } )", 18446744073709551615u},
      {R"({"error":"nope","id":4})", 4},
      {R"({"id":"4","result":1})", std::nullopt},
      {R"({"id":-1,"result":1})", std::nullopt},
      {R"({"id":1.5,"result":1})", std::nullopt},
      {R"({"method":"x","id":4})", std::nullopt},
      {R"({"result":1})", std::nullopt},
      {R"([3])", std::nullopt},
      {R"({"id":3,"result":"unterminated})", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(reply_id_of_unreadable(c.text), c.id) << c.text;
}

}  // namespace
}  // namespace client_test
