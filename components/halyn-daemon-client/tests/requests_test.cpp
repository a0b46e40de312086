// Requests, replies, the receive loop and daemon-to-client requests against
// the real test daemon.
#include <future>
#include <mutex>
#include <numeric>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "halyn/testing/daemon_client_fixture.hpp"
#include "halyn/core/json_codec.hpp"

namespace client_test {
namespace {

using halyn_daemon_client::ServerRequestErrc;
using halyn_daemon_client::ServerRequestError;
using halyn_proto::DaemonRpcError;
using HandlerReply = boost::asio::awaitable<halyn_core::Result<Json, ServerRequestError>>;

using RequestsTest = ClientTest;

constexpr std::string_view kTarget = "halyn_daemon_client::proxy";

TEST_F(RequestsTest, RepliesAsTheDaemonWroteThem) {
  TestDaemon daemon(halyn_testing::DaemonOptions{
      .script = {{"failing", {{"error", {{"code", -32000}, {"message", "busy"}, {"data", {{"retry", true}}}}}}},
                 {"both", {{"result", 1}, {"error", {{"code", 7}, {"message", "wins"}}}}},
                 {"neither", {{"bare", true}}}}});
  auto client = connected(daemon);

  auto failing = run(client->call("failing", Json::object()));
  ASSERT_FALSE(failing);
  ASSERT_TRUE(failing.error().is_rpc());
  EXPECT_EQ(*failing.error().rpc_error(), (DaemonRpcError{-32000, "busy", Json{{"retry", true}}}));
  EXPECT_EQ(call(*client, "failing").error(), "-32000 busy");

  EXPECT_EQ(call(*client, "both").error(), "7 wins");
  EXPECT_EQ(call(*client, "neither"), Json());

  auto unknown = run(client->call("no.such.method", Json()));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "-32601 method not found: no.such.method");
}

TEST_F(RequestsTest, SilentMethodTimesOutAfterTheDefaultReadTimeout) {
  ScopedEnv timeout("HALYN_DAEMON_TIMEOUT", "1");
  halyn_core::log::ScopedCapture capture;
  TestDaemon daemon(halyn_testing::DaemonOptions{.script = {{"state.get", {{"result", "late"}, {"delay_ms", 1500}}}}});
  auto client = connected(daemon);
  auto result = call(*client, "state.get", Json{{"key", "k"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "daemon read timeout on state.get after 1s of silence");
  // The late reply finds no waiter; the connection is still usable.
  EXPECT_TRUE(wait_for_event(capture.sink(), "no pending request for response (likely timed out)"));
  EXPECT_EQ(call(*client, "echo", 1), Json(1));
}

TEST_F(RequestsTest, ProgressNotificationsRestartTheIdleTimer) {
  // Gaps of a quarter of the time-out leave a loaded machine room to deliver
  // each ping late; the whole call still outlasts the time-out.
  ScopedEnv timeout("HALYN_DAEMON_TIMEOUT", "2");
  auto progress = [](int delay_ms) { return Json{{"delay_ms", delay_ms}, {"progress", true}}; };
  TestDaemon daemon(halyn_testing::DaemonOptions{
      .script = {{"slow", {{"before", {progress(500), progress(500), progress(500), progress(500), progress(500)}},
                           {"delay_ms", 500},
                           {"result", "done"}}}}});
  auto client = connected(daemon);
  bool handler_called = false;
  client->register_notification_handler("infer.progress", [&](const Json&) { handler_called = true; });
  EXPECT_EQ(call(*client, "slow"), Json("done"));  // 3 s in all, never 2 s of silence
  EXPECT_FALSE(handler_called);
}

TEST_F(RequestsTest, PendingCallsFailWhenTheDaemonCloses) {
  halyn_core::log::ScopedCapture capture;
  TestDaemon daemon(halyn_testing::DaemonOptions{
      .script = {{"a.wait", {{"hang", true}}}, {"b.wait", {{"hang", true}}}, {"c.wait", {{"hang", true}}}}});
  auto client = connected(daemon);
  std::vector<std::future<std::expected<Json, std::string>>> calls;
  for (const char* method : {"a.wait", "b.wait", "c.wait"}) {
    calls.push_back(std::async(std::launch::async, [&, method] { return call(*client, method); }));
  }
  daemon.received_texts(std::nullopt, 4);  // the handshake and the three requests
  daemon.close_connection();
  EXPECT_EQ(calls[0].get().error(), "rpc channel closed for a.wait");
  EXPECT_EQ(calls[1].get().error(), "rpc channel closed for b.wait");
  EXPECT_EQ(calls[2].get().error(), "rpc channel closed for c.wait");

  // The link counts the waiters it drops as it wakes them, and writes the
  // warning after: a woken caller can be here before it is written.
  ASSERT_TRUE(wait_for_event(capture.sink(), "recv loop ended with pending requests; dropping waiters"));
  auto warnings = capture.sink().find(kTarget, "recv loop ended with pending requests; dropping waiters");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(*warnings[0].field("count"), 3);
  EXPECT_EQ(*warnings[0].field("url"), daemon.url());
  EXPECT_EQ(capture.sink().find(kTarget, "daemon closed connection").size(), 1u);
}

TEST_F(RequestsTest, ResetFailsTheCallsInFlight) {
  TestDaemon daemon(halyn_testing::DaemonOptions{.script = {{"wait", {{"hang", true}}}}});
  auto client = connected(daemon);
  auto waiting = std::async(std::launch::async, [&] { return call(*client, "wait"); });
  daemon.received_texts(std::nullopt, 2);
  run(client->reset());
  EXPECT_EQ(waiting.get().error(), "rpc channel closed for wait");
}

TEST_F(RequestsTest, OddFramesAreLoggedAndTheConnectionStaysUp) {
  halyn_core::log::ScopedCapture capture;
  TestDaemon daemon(halyn_testing::DaemonOptions{
      // The reply to "held" goes out under a string id: it must not reach the waiter of id 3.
      .script = {{"held", Json::array({{{"id", "3"}, {"result", "wrong"}, {"delay_ms", 300}}})}}});
  auto client = connected(daemon);

  daemon.send_binary(std::string(10, '\x01'));
  daemon.send_text("not json");
  daemon.send_frame(Json{{"jsonrpc", "2.0"}, {"id", 999}, {"result", 1}});
  daemon.send_frame(Json{{"jsonrpc", "2.0"}, {"method", "voice.event"}, {"id", nullptr}});

  ScopedEnv timeout("HALYN_DAEMON_TIMEOUT", "1");
  auto held = call(*client, "held");
  EXPECT_EQ(held.error(), "daemon read timeout on held after 1s of silence");
  EXPECT_EQ(call(*client, "echo", "still up"), Json("still up"));

  auto binary = capture.sink().find(kTarget, "skipping binary frame");
  ASSERT_EQ(binary.size(), 1u);
  EXPECT_EQ(*binary[0].field("len"), 10);
  EXPECT_EQ(capture.sink().find(kTarget, "parse incoming frame failed").size(), 1u);
  EXPECT_EQ(capture.sink().find(kTarget, "response with non-numeric id; ignoring").size(), 1u);
  auto unmatched = capture.sink().find(kTarget, "no pending request for response (likely timed out)");
  ASSERT_GE(unmatched.size(), 1u);
  EXPECT_EQ(*unmatched[0].field("id"), 999);
  // An id of null makes a notification, not a request.
  auto dropped = capture.sink().find(kTarget, "no notification handler registered; dropping");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(*dropped[0].field("method"), "voice.event");
}

TEST_F(RequestsTest, UnknownDaemonRequestGetsMethodNotFound) {
  TestDaemon daemon;
  auto client = connected(daemon);
  client->register_notification_handler("nope.method", [](const Json&) {});  // a notification handler is not enough
  daemon.push_request("nope.method", Json{{"x", 1}}, "abc");
  auto replies = daemon.received_texts(std::nullopt, 2);
  EXPECT_EQ(replies.back(),
            R"({"error":{"code":-32601,"message":"no handler registered on FFI client for `nope.method`"},"id":"abc","jsonrpc":"2.0"})");
}

HandlerReply echo_params(Json params) { co_return params; }

HandlerReply refuse(Json) { co_return halyn_core::fail(ServerRequestErrc::failed, "not now"); }

HandlerReply terminal_failure(Json) { co_return halyn_core::fail(ServerRequestErrc::terminal, "tool broke"); }

HandlerReply plain_failure(Json) { co_return halyn_core::fail(ServerRequestErrc::failed, "tool busy"); }

// Answers after `params.ms` milliseconds with `params.answer`.
HandlerReply answer_later(Json params) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  timer.expires_after(std::chrono::milliseconds(params["ms"].get<int>()));
  co_await timer.async_wait(boost::asio::use_awaitable);
  co_return params["answer"];
}

TEST_F(RequestsTest, DaemonRequestsAreAnsweredThroughTheRegisteredHandlers) {
  TestDaemon daemon;
  auto client = DaemonClient::build({.url = daemon.url()});
  // Registered before the first connection: effective for it.
  client->register_handler("agent.chat", refuse);
  client->register_handler("agent.chat", echo_params);  // replaces the first
  client->register_handler("tools.execute", terminal_failure);
  client->register_handler("tools.other", plain_failure);
  client->register_handler("slow", answer_later);
  ASSERT_TRUE(run(client->connect()));

  struct Case {
    const char* method;
    std::optional<Json> params;
    Json id;
    std::string reply;
  };
  const Case cases[] = {
      {"agent.chat", Json{{"text", "hi"}}, "id-1", R"({"id":"id-1","jsonrpc":"2.0","result":{"text":"hi"}})"},
      {"agent.chat", std::nullopt, 5, R"({"id":5,"jsonrpc":"2.0","result":null})"},
      {"tools.execute", Json::object(), Json::array({1}),
       R"({"error":{"code":-32000,"data":{"terminal":true},"message":"tool broke"},"id":[1],"jsonrpc":"2.0"})"},
      {"tools.other", Json::object(), 7, R"({"error":{"code":-32000,"message":"tool busy"},"id":7,"jsonrpc":"2.0"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    daemon.push_request(c.method, c.params, c.id);
    EXPECT_EQ(daemon.received_texts().back(), c.reply);
  }

  // Replies leave when their handlers finish, not in the order of the requests.
  daemon.push_request_nowait("slow", Json{{"ms", 400}, {"answer", "first asked"}}, "a");
  daemon.push_request_nowait("slow", Json{{"ms", 50}, {"answer", "second asked"}}, "b");
  auto sent = daemon.received_texts(std::nullopt, 1 + static_cast<int>(std::size(cases)) + 2);
  ASSERT_EQ(sent.size(), 1 + std::size(cases) + 2);
  EXPECT_EQ(Json::parse(sent[sent.size() - 2])["id"], "b");
  EXPECT_EQ(Json::parse(sent.back())["id"], "a");
}

TEST_F(RequestsTest, RequestsOfOneMethodReachTheirHandlerInArrivalOrder) {
  TestDaemon daemon;
  auto client = connected(daemon);
  std::mutex mutex;
  std::vector<int> seen;
  // Notes the request before its first wait, as a handler that queues it does.
  client->register_handler("ordered", [&](Json params) -> HandlerReply {
    {
      std::lock_guard lock(mutex);
      seen.push_back(params["n"].get<int>());
    }
    return answer_later(Json{{"ms", 1}, {"answer", params["n"]}});
  });
  constexpr int kRequests = 40;
  for (int n = 0; n < kRequests; ++n) daemon.push_request_nowait("ordered", Json{{"n", n}}, n);
  ASSERT_EQ(daemon.received_texts(std::nullopt, 1 + kRequests).size(), 1u + kRequests);
  std::vector<int> expected(kRequests);
  std::iota(expected.begin(), expected.end(), 0);
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen, expected);
}

TEST_F(RequestsTest, NotificationsReachTheirHandlersAndAThrowingHandlerDoesNotStopTheLoop) {
  halyn_core::log::ScopedCapture capture;
  TestDaemon daemon;
  auto client = connected(daemon);
  std::promise<Json> received;
  client->register_notification_handler("voice.event", [](const Json&) { throw std::runtime_error("boom"); });
  client->register_notification_handler("tools.cancel", [&](const Json& params) { received.set_value(params); });
  client->register_handler("tools.cancel", echo_params);  // a request handler does not take notifications

  daemon.notify("voice.event", Json{{"kind", "start"}});
  daemon.notify("tools.cancel");
  EXPECT_EQ(received.get_future().get(), Json());

  auto panics = capture.sink().find(kTarget, "notification handler panicked; recv loop continues");
  ASSERT_EQ(panics.size(), 1u);
  EXPECT_EQ(panics[0].level, halyn_core::log::Level::error);
  EXPECT_EQ(*panics[0].field("method"), "voice.event");
  EXPECT_EQ(*panics[0].field("panic"), "boom");
}

TEST_F(RequestsTest, NotifyAndCall) {
  TestDaemon daemon;
  auto client = connected(daemon);
  ASSERT_TRUE(run(client->notify("agent.chat.event", Json{{"delta", "x"}})));
  EXPECT_EQ(daemon.received_texts(std::nullopt, 2).back(),
            R"({"jsonrpc":"2.0","method":"agent.chat.event","params":{"delta":"x"}})");

  auto echoed = run(client->call("echo", Json::parse(R"({"b": [1, 2.5], "a": "\u00e9"})")));
  ASSERT_TRUE(echoed);
  EXPECT_EQ(halyn_core::json::write(*echoed), R"({"a":"é","b":[1,2.5]})");
}

TEST_F(RequestsTest, RequestIdsRiseAndSerialisationFailuresSendNothing) {
  TestDaemon daemon;
  auto client = connected(daemon);
  auto bad = call(*client, "echo", Json(std::string("\xff")));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("serialize echo request: ")) << bad.error();
  ASSERT_TRUE(call(*client, "echo"));
  // Id 3 went to the request that could not be written.
  EXPECT_EQ(received_ids(daemon, std::nullopt, 2), (std::vector<Json>{2, 4}));
}

}  // namespace
}  // namespace client_test
