// HttpClient against the scripted HTTP(S) test server.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <pthread.h>

#include "halyn/core/log.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/core/sanitizers.hpp"
#include "halyn/core/task_local.hpp"
#include "halyn/http/client.hpp"
#include "halyn/http/retry.hpp"
#include "halyn/testing/fake_http.hpp"
#include "halyn/testing/resident_memory.hpp"
#include "halyn/testing/script_server.hpp"

namespace http_client_test {
// While not zero, every allocation of at least this many bytes fails, on
// any thread: memory running out for a body without the test using much.
std::atomic<std::size_t> refused_allocation_bytes{0};
}  // namespace http_client_test

// The sanitizers' runtimes own operator new: this replacement would clash
// with theirs, so the test that needs it skips under them.
#if !HALYN_ADDRESS_SANITIZER && !HALYN_THREAD_SANITIZER
void* operator new(std::size_t size) {
  const std::size_t refused = http_client_test::refused_allocation_bytes.load(std::memory_order_relaxed);
  if (refused != 0 && size >= refused) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#endif
#include "halyn/testing/stalled_listener.hpp"

namespace http_client_test {
namespace {

namespace asio = boost::asio;
using halyn_core::FailureClass;
using halyn_core::Result;
using halyn_http::HttpBodySink;
using halyn_http::HttpClient;
using halyn_http::HttpClientOptions;
using halyn_http::HttpErrc;
using halyn_http::HttpError;
using halyn_http::HttpRequest;
using halyn_http::HttpResponse;
using halyn_testing::FakeHttp;
using halyn_testing::StalledListener;
using Json = halyn_core::json::Json;
using namespace std::chrono_literals;

using Answer = Result<HttpResponse, HttpError>;

// Deadlines long enough for a loaded machine: a test that goes wrong ends
// with an error instead of hanging.
constexpr auto kGenerous = 120s;
// Deadlines far past any wait of a test that works: one that does not end
// on its own hangs instead of ending with a deadline's error.
constexpr auto kNever = 10min;

// Allocations of at least `bytes` fail while this lives.
class RefusedAllocations {
 public:
  explicit RefusedAllocations(std::size_t bytes) { refused_allocation_bytes.store(bytes); }
  ~RefusedAllocations() { refused_allocation_bytes.store(0); }
  RefusedAllocations(const RefusedAllocations&) = delete;
  RefusedAllocations& operator=(const RefusedAllocations&) = delete;
};

template <class T>
T run(asio::awaitable<T> work) {
  return halyn_core::block_on(std::move(work));
}

template <class T>
std::future<T> start(asio::awaitable<T> work) {
  return asio::co_spawn(halyn_core::runtime().executor(), std::move(work), asio::use_future);
}

HttpRequest get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  request.deadlines.total = kGenerous;
  return request;
}

// Collects a streamed body.
class CollectingSink : public HttpBodySink {
 public:
  asio::awaitable<void> head(const HttpResponse& response) override {
    seen_head = response;
    ++calls;
    co_return;
  }
  asio::awaitable<void> chunk(std::string_view bytes) override {
    body.append(bytes);
    ++calls;
    if (first_chunk) std::exchange(first_chunk, nullptr)();
    co_return;
  }

  std::optional<HttpResponse> seen_head;
  std::string body;
  std::atomic<int> calls{0};
  std::function<void()> first_chunk;
};

// Headers of the recorded request whose names start with "X-" or are `also`.
std::vector<std::pair<std::string, std::string>> sent_headers(const Json& request, std::string_view also = "") {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& pair : request.at("headers")) {
    auto name = pair.at(0).get<std::string>();
    if (name.starts_with("X-") || name == also) out.emplace_back(name, pair.at(1).get<std::string>());
  }
  return out;
}

class HttpClientTest : public ::testing::Test {
 protected:
  FakeHttp& server = FakeHttp::fresh();
  HttpClient client{HttpClientOptions{.ca_bundle = server.ca_bundle()}};
};

TEST_F(HttpClientTest, GetAndPostOverHttpAndHttps) {
  server.script({{"GET /echo", {{"echo", true}}}, {"POST /echo", {{"echo", true}}}});
  struct Case {
    bool https;
    const char* method;
    const char* body;
    bool blocking;
  };
  const Case cases[] = {
      {false, "GET", "", false}, {false, "POST", "{\"a\":1}", false}, {true, "GET", "", false},
      {true, "POST", "payload", false}, {false, "GET", "", true},    {true, "POST", "blocking", true},
  };
  for (const auto& c : cases) {
    HttpRequest request = get((c.https ? server.https_url() : server.http_url()) + "/echo?q=1");
    request.method = c.method;
    request.body = c.body;
    Answer answer = c.blocking ? client.send_blocking(request) : run(client.send(request));
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->reason, "OK");
    EXPECT_EQ(answer->header("content-type"), "application/json");
    Json echoed = Json::parse(answer->body);
    EXPECT_EQ(echoed.at("scheme"), c.https ? "https" : "http");
    EXPECT_EQ(echoed.at("method"), c.method);
    EXPECT_EQ(echoed.at("query"), "q=1");
    EXPECT_EQ(echoed.at("body"), c.body);
  }
}

TEST_F(HttpClientTest, HeadersGoOutInOrderAndComeBackWithRepeats) {
  server.script({{"GET /h",
                  {{"headers", Json::array({Json::array({"X-Set", "a=1"}), Json::array({"X-Other", "o"}),
                                            Json::array({"X-Set", "b=2"})})},
                   {"body", "ok"}}}});
  for (const auto& base : {server.http_url(), server.https_url()}) {
    HttpRequest request = get(base + "/h");
    request.header("X-One", "1").header("X-Two", "two words").header("X-One", "3").header("X-Empty", "");
    Answer answer = run(client.send(request));
    ASSERT_TRUE(answer) << answer.error().message;
    std::vector<halyn_http::HttpHeader> mine;
    for (const auto& h : answer->headers)
      if (h.name.starts_with("X-")) mine.push_back(h);
    EXPECT_EQ(mine, (std::vector<halyn_http::HttpHeader>{{"X-Set", "a=1"}, {"X-Other", "o"}, {"X-Set", "b=2"}}));
  }
  Json requests = server.requests(2);
  for (const auto& request : requests) {
    EXPECT_EQ(sent_headers(request), (std::vector<std::pair<std::string, std::string>>{
                                         {"X-One", "1"}, {"X-Two", "two words"}, {"X-One", "3"}, {"X-Empty", ""}}));
  }
}

TEST_F(HttpClientTest, StreamedBodyMatchesTheWholeBody) {
  std::string odd;
  for (int size : {1, 3, 7, 13, 1021, 4099}) odd += std::string(static_cast<std::size_t>(size), 'a' + size % 26) + "|";
  struct Case {
    const char* name;
    Json spec;
  };
  const Case cases[] = {
      {"one byte chunks", {{"chunks", Json::array({"a", "b", "c", "d", "e"})}}},
      {"odd sized chunks", {{"chunks", Json::array({"x", std::string(3, 'y'), std::string(1021, 'z'), "w"})}}},
      {"delayed chunks", {{"chunks", Json::array({Json{{"data", "event: a\n\n"}, {"delay_ms", 20}},
                                                  Json{{"data", "event: b\n\n"}, {"delay_ms", 20}}})}}},
      {"plain body", {{"body", odd}}},
      {"trickled body", {{"trickle", {{"body", "slowly does it"}, {"bytes", 3}, {"delay_ms", 5}}}}},
      {"generated 3 MB", {{"generate", {{"size", 3 << 20}}}}},
      {"empty body", {{"status", 204}}},
  };
  for (const auto& c : cases) {
    server.script({{"GET /s", c.spec}});
    for (const auto& base : {server.http_url(), server.https_url()}) {
      Answer whole = run(client.send(get(base + "/s")));
      ASSERT_TRUE(whole) << c.name << ": " << whole.error().message;
      CollectingSink sink;
      Answer streamed = run(client.stream(get(base + "/s"), sink));
      ASSERT_TRUE(streamed) << c.name << ": " << streamed.error().message;
      ASSERT_TRUE(sink.seen_head) << c.name;
      EXPECT_EQ(sink.seen_head->status, whole->status) << c.name;
      EXPECT_EQ(streamed->status, whole->status) << c.name;
      EXPECT_TRUE(streamed->body.empty()) << c.name;
      EXPECT_EQ(sink.body.size(), whole->body.size()) << c.name;
      EXPECT_TRUE(sink.body == whole->body) << c.name;
    }
  }
}

TEST_F(HttpClientTest, EachDeadlineEndsItsPhase) {
  StalledListener stalled;
  ASSERT_TRUE(stalled.full());
  server.script({{"GET /silent", {{"hang", true}}},
                 {"GET /stops", {{"chunks", Json::array({"data: 1\n\n"})}, {"hang", true}}},
                 {"GET /slow", {{"trickle", {{"body", std::string(200, 's')}, {"bytes", 1}, {"delay_ms", 50}}}}}});
  struct Case {
    const char* name;
    std::string url;
    halyn_http::HttpDeadlines deadlines;
    HttpErrc kind;
    std::string text;
    halyn_http::HttpErrorClass error_class;
  };
  using halyn_http::HttpErrorClass;
  const std::string http = server.http_url();
  const Case cases[] = {
      {"connect", stalled.url(), {.connect = 300ms, .total = kGenerous}, HttpErrc::connect_deadline,
       "connecting to " + stalled.url() + " took longer than 300 ms", HttpErrorClass::request},
      {"first byte", http + "/silent", {.connect = kGenerous, .first_byte = 300ms, .total = kGenerous},
       HttpErrc::first_byte_deadline, "no response from " + http + "/silent within 300 ms", HttpErrorClass::request},
      {"idle", http + "/stops", {.first_byte = kGenerous, .idle = 300ms, .total = kGenerous}, HttpErrc::idle_deadline,
       "response from " + http + "/stops stalled for 300 ms", HttpErrorClass::body},
      {"total", http + "/slow", {.idle = kGenerous, .total = 500ms}, HttpErrc::total_deadline,
       "request to " + http + "/slow took longer than 500 ms", HttpErrorClass::request},
  };
  for (const auto& c : cases) {
    for (bool streamed : {false, true}) {
      HttpRequest request = get(c.url);
      request.deadlines = c.deadlines;
      CollectingSink sink;
      Answer answer = streamed ? run(client.stream(request, sink)) : run(client.send(request));
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(answer.error().kind, c.kind) << c.name;
      EXPECT_EQ(answer.error().message, c.text) << c.name;
      EXPECT_EQ(answer.error().failure_class(), FailureClass::deadline_exceeded) << c.name;
      EXPECT_EQ(halyn_http::error_class(c.kind), c.error_class) << c.name;
      EXPECT_TRUE(halyn_http::is_timeout(c.kind)) << c.name;
      EXPECT_EQ(halyn_http::is_connect(c.kind), c.kind == HttpErrc::connect_deadline) << c.name;
    }
  }
}

TEST_F(HttpClientTest, FailuresCarryTheirClassAndTheLibrarysCauses) {
  server.script({{"GET /loop", {{"redirect", "/loop"}}}, {"GET /big", {{"body", std::string(100, 'b')}}}});
  using halyn_http::HttpErrorClass;
  struct Case {
    const char* name;
    std::string url;
    bool follow;
    std::optional<std::uint64_t> cap;
    HttpErrc kind;
    HttpErrorClass error_class;
    bool connect;
    std::string last_cause;  // none: no cause
  };
  const Case cases[] = {
      {"refused", "http://127.0.0.1:" + std::to_string(halyn_testing::closed_port()) + "/", false, std::nullopt,
       HttpErrc::connect_failed, HttpErrorClass::request, true, "Couldn't connect to server"},
      {"untrusted", server.https_url() + "/loop", false, std::nullopt, HttpErrc::tls_failed, HttpErrorClass::request,
       true, "SSL peer certificate or SSH remote key was not OK"},
      {"redirect limit", server.http_url() + "/loop", true, std::nullopt, HttpErrc::too_many_redirects,
       HttpErrorClass::redirect, false, ""},
      {"not a URL", "ftp://127.0.0.1/", false, std::nullopt, HttpErrc::invalid_request, HttpErrorClass::builder, false,
       ""},
      {"over the cap", server.http_url() + "/big", false, 10, HttpErrc::body_too_large, HttpErrorClass::body, false,
       ""},
  };
  HttpClient untrusting;
  for (const auto& c : cases) {
    HttpRequest request = get(c.url);
    request.follow_redirects = c.follow;
    request.max_redirects = 2;
    request.max_response_bytes = c.cap;
    Answer answer = run((c.kind == HttpErrc::tls_failed ? untrusting : client).send(request));
    ASSERT_FALSE(answer) << c.name;
    const HttpError& error = answer.error();
    EXPECT_EQ(error.kind, c.kind) << c.name << ": " << error.message;
    EXPECT_EQ(halyn_http::error_class(error.kind), c.error_class) << c.name;
    EXPECT_EQ(halyn_http::is_connect(error.kind), c.connect) << c.name;
    EXPECT_FALSE(halyn_http::is_timeout(error.kind)) << c.name;
    if (c.last_cause.empty()) {
      EXPECT_TRUE(error.causes.empty()) << c.name;
    } else {
      ASSERT_FALSE(error.causes.empty()) << c.name;
      EXPECT_EQ(error.causes.back(), c.last_cause) << c.name;
    }
  }
}

TEST_F(HttpClientTest, CancelledMidStreamRunsNothingAfter) {
  server.script({{"GET /stream", {{"chunks", Json::array({"first"})}, {"hang", true}}}, {"GET /after", {{"body", "x"}}}});
  CollectingSink sink;
  std::promise<void> first;
  sink.first_chunk = [&first] { first.set_value(); };
  // The signal is emitted on the strand the request runs on, as Asio wants.
  auto strand = asio::make_strand(halyn_core::runtime().executor());
  asio::cancellation_signal cancel;
  auto done = asio::co_spawn(strand, client.stream(get(server.http_url() + "/stream"), sink),
                             asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
  first.get_future().wait();
  asio::post(strand, [&cancel] { cancel.emit(asio::cancellation_type::terminal); });
  Answer answer = done.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, HttpErrc::cancelled);
  EXPECT_EQ(answer.error().message, "request to " + server.http_url() + "/stream cancelled");
  EXPECT_EQ(answer.error().failure_class(), FailureClass::cancelled);
  const int calls = sink.calls;
  EXPECT_EQ(calls, 2);  // the head and the first chunk
  // The stalled reply ends, and the pool goes on serving: still no call.
  server.reset();
  server.script({{"GET /after", {{"body", "x"}}}});
  ASSERT_TRUE(run(client.send(get(server.http_url() + "/after"))));
  EXPECT_EQ(sink.calls, calls);
}

TEST_F(HttpClientTest, DroppedClientEndsItsRequests) {
  server.script({{"GET /stream", {{"chunks", Json::array({"first"})}, {"hang", true}}}});
  auto doomed = std::make_unique<HttpClient>();
  CollectingSink sink;
  std::promise<void> first;
  sink.first_chunk = [&first] { first.set_value(); };
  auto done = start(doomed->stream(get(server.http_url() + "/stream"), sink));
  first.get_future().wait();
  doomed.reset();
  Answer answer = done.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, HttpErrc::cancelled);
  EXPECT_EQ(sink.calls, 2);
}

TEST_F(HttpClientTest, UntrustedCertificateFailsWithTheTlsText) {
  server.script({{"GET /x", {{"body", "never"}}}});
  HttpClient trusting_system_only;
  Answer answer = run(trusting_system_only.send(get(server.https_url() + "/x")));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, HttpErrc::tls_failed);
  EXPECT_TRUE(answer.error().message.starts_with("TLS failure with " + server.https_url() + "/x: "))
      << answer.error().message;
  EXPECT_NE(answer.error().message.find("certificate"), std::string::npos) << answer.error().message;
  EXPECT_EQ(answer.error().failure_class(), FailureClass::unavailable);
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyWhenAskedAndWithinTheLimit) {
  server.script({{"GET /old", {{"redirect", "/new"}}},
                 {"POST /gone", {{"redirect", "/new"}, {"status", 303}}},
                 {"POST /kept", {{"redirect", "/echo"}, {"status", 307}}},
                 {"GET /new", {{"body", "landed"}}},
                 {"POST /echo", {{"echo", true}}},
                 {"GET /loop", {{"redirect", "/loop"}}}});
  const std::string base = server.http_url();
  struct Case {
    const char* name;
    const char* method;
    std::string path;
    bool follow;
    int limit;
    int status;
    std::string body;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"not followed", "GET", "/old", false, 10, 302, "", std::nullopt},
      {"followed", "GET", "/old", true, 10, 200, "landed", std::nullopt},
      {"303 turns a POST into a GET", "POST", "/gone", true, 10, 200, "landed", std::nullopt},
      {"307 keeps the method", "POST", "/kept", true, 10, 200, "", std::nullopt},
      {"the limit", "GET", "/loop", true, 3, 0, "", "more than 3 redirects from " + base + "/loop"},
  };
  for (const auto& c : cases) {
    HttpRequest request = get(base + c.path);
    request.method = c.method;
    request.body = std::string(c.method) == "POST" ? "data" : "";
    request.follow_redirects = c.follow;
    request.max_redirects = c.limit;
    Answer answer = run(client.send(request));
    if (c.error) {
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(answer.error().kind, HttpErrc::too_many_redirects) << c.name;
      EXPECT_EQ(answer.error().message, *c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(answer) << c.name << ": " << answer.error().message;
    EXPECT_EQ(answer->status, c.status) << c.name;
    if (!c.follow) {
      EXPECT_EQ(answer->reason, "Found");
      EXPECT_EQ(answer->header("Location"), "/new");
    } else if (c.path == "/kept") {
      EXPECT_EQ(Json::parse(answer->body).at("body"), "data");
      EXPECT_EQ(answer->url, base + "/echo");
    } else {
      EXPECT_EQ(answer->body, c.body) << c.name;
      EXPECT_EQ(answer->url, base + "/new") << c.name;
    }
  }
  int loops = 0;
  for (const auto& request : server.requests())
    if (request.at("path") == "/loop") ++loops;
  EXPECT_EQ(loops, 4);  // the first request and three followed redirects
}

TEST_F(HttpClientTest, SecretHeadersStayWithTheirOrigin) {
  struct Case {
    const char* path;
    bool keeps_secret;
  };
  for (const Case c : {Case{"/away", false}, Case{"/near", true}}) {
    server.reset();
    server.script({{"GET /away", {{"redirect", server.https_url() + "/landing"}}},
                   {"GET /near", {{"redirect", "/landing"}}},
                   {"GET /landing", {{"body", "here"}}}});
    HttpRequest request = get(server.http_url() + c.path);
    request.follow_redirects = true;
    request.secret_header("Authorization", halyn_core::SecretText("Bearer sk-live-1234")).header("X-Trace", "t1");
    Answer answer = run(client.send(request));
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->body, "here");
    Json requests = server.requests(2);
    ASSERT_EQ(requests.size(), 2u);
    using Headers = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(sent_headers(requests[0], "Authorization"),
              (Headers{{"Authorization", "Bearer sk-live-1234"}, {"X-Trace", "t1"}}));
    const Headers expected = c.keeps_secret ? Headers{{"Authorization", "Bearer sk-live-1234"}, {"X-Trace", "t1"}}
                                            : Headers{{"X-Trace", "t1"}};
    EXPECT_EQ(sent_headers(requests[1], "Authorization"), expected) << c.path;
  }
}

TEST_F(HttpClientTest, BodyOverTheCapFails) {
  constexpr std::uint64_t kLarge = 16 << 20;
  server.script({{"GET /big", {{"body", std::string(100, 'b')}}},
                 {"HEAD /big", {{"body", std::string(100, 'b')}}},
                 {"GET /chunks", {{"chunks", Json::array({std::string(40, 'c'), std::string(40, 'c')})}}},
                 {"GET /large", {{"generate", {{"size", kLarge}}}}},
                 {"GET /large-chunked", {{"generate", {{"size", kLarge}, {"chunked", true}}}}}});
  struct Case {
    const char* path;
    std::uint64_t cap;
    std::uint64_t size;
    std::uint64_t most_taken;  // of the body, by a sink
  };
  const Case cases[] = {
      // A Content-Length past the cap fails before any of the body is read.
      {"/big", 50, 100, 0},
      {"/chunks", 50, 80, 50},
      {"/large", 1 << 20, kLarge, 0},
      {"/large-chunked", 1 << 20, kLarge, 1 << 20},
  };
  for (const auto& c : cases) {
    for (bool streamed : {false, true}) {
      HttpRequest request = get(server.http_url() + c.path);
      request.max_response_bytes = c.cap;
      CollectingSink sink;
      Answer answer = streamed ? run(client.stream(request, sink)) : run(client.send(request));
      ASSERT_FALSE(answer) << c.path;
      EXPECT_EQ(answer.error().kind, HttpErrc::body_too_large) << c.path;
      EXPECT_EQ(answer.error().message, "response body from " + server.http_url() + c.path + " is over the cap of " +
                                            std::to_string(c.cap) + " bytes");
      EXPECT_TRUE(answer.error().causes.empty()) << c.path;
      EXPECT_EQ(answer.error().failure_class(), FailureClass::resource_exhausted);
      EXPECT_LE(sink.body.size(), c.most_taken) << c.path;
    }
    HttpRequest enough = get(server.http_url() + c.path);
    enough.max_response_bytes = c.size;
    Answer whole = run(client.send(enough));
    ASSERT_TRUE(whole) << c.path << ": " << whole.error().message;
    EXPECT_EQ(whole->body.size(), c.size) << c.path;
  }
  // The Content-Length of an answer to HEAD is of a body never sent.
  HttpRequest head = get(server.http_url() + "/big");
  head.method = "HEAD";
  head.max_response_bytes = 50;
  Answer headed = run(client.send(head));
  ASSERT_TRUE(headed) << headed.error().message;
  EXPECT_EQ(headed->header("Content-Length"), "100");
}

// Refuses a piece of the body the way a sink that cannot take it does: it
// throws, at its `refuse_at`th call (the head is the first).
class RefusingSink : public HttpBodySink {
 public:
  RefusingSink(int refuse_at, std::function<void()> refuse) : refuse_at_(refuse_at), refuse_(std::move(refuse)) {}
  asio::awaitable<void> head(const HttpResponse&) override {
    if (++calls == refuse_at_) refuse_();
    co_return;
  }
  asio::awaitable<void> chunk(std::string_view) override {
    if (++calls == refuse_at_) refuse_();
    co_return;
  }
  int calls = 0;

 private:
  int refuse_at_;
  std::function<void()> refuse_;
};

TEST_F(HttpClientTest, ASinkThatRefusesEndsTheRequestAtOnce) {
  // Neither answer ends by itself soon: the stream stalls after its first
  // piece, and the large body waits on a sink whose buffer is small. Only
  // the refusal can end either before the request's deadlines of minutes.
  server.script({{"GET /stalls", {{"chunks", Json::array({"data: 1\n\n"})}, {"hang", true}}},
                 {"GET /large", {{"generate", {{"size", 16 << 20}}}}},
                 {"GET /after", {{"body", "x"}}}});
  HttpClient small_buffer(HttpClientOptions{.ca_bundle = server.ca_bundle(), .stream_buffer_bytes = 64 << 10});
  const auto out_of_memory = [] { throw std::bad_alloc(); };
  const auto store_failed = [] { throw std::runtime_error("no space left on the device"); };
  struct Case {
    const char* name;
    const char* path;
    int refuse_at;
    std::function<void()> refuse;
    std::string reason;
  };
  const Case cases[] = {
      {"out of memory at the head", "/stalls", 1, out_of_memory, "out of memory"},
      {"out of memory at the first piece", "/stalls", 2, out_of_memory, "out of memory"},
      {"out of memory at the third piece of many", "/large", 4, out_of_memory, "out of memory"},
      {"a store that failed", "/large", 4, store_failed, "no space left on the device"},
  };
  for (const auto& c : cases) {
    HttpRequest request = get(server.http_url() + c.path);
    request.deadlines = {.connect = kGenerous, .first_byte = kNever, .idle = kNever, .total = kNever};
    RefusingSink sink(c.refuse_at, c.refuse);
    Answer answer = run(small_buffer.stream(request, sink));
    ASSERT_FALSE(answer) << c.name;
    const HttpError& error = answer.error();
    EXPECT_EQ(error.kind, HttpErrc::sink_failed) << c.name << ": " << error.message;
    EXPECT_EQ(error.message, "response body from " + server.http_url() + c.path + " could not be taken: " + c.reason)
        << c.name;
    EXPECT_EQ(error.failure_class(), FailureClass::resource_exhausted) << c.name;
    EXPECT_EQ(halyn_http::error_class(error.kind), halyn_http::HttpErrorClass::body) << c.name;
    EXPECT_FALSE(halyn_http::should_retry("GET", halyn_http::retry_outcome(answer, std::chrono::system_clock::now())))
        << c.name;
    EXPECT_EQ(sink.calls, c.refuse_at) << c.name << ": a call after the refusal";
  }
  EXPECT_TRUE(run(small_buffer.send(get(server.http_url() + "/after"))));
}

TEST_F(HttpClientTest, MemoryThatRunsOutForABodyEndsTheRequestAtOnce) {
  if (HALYN_ADDRESS_SANITIZER || HALYN_THREAD_SANITIZER) GTEST_SKIP() << "needs this binary's own operator new";
  server.script({{"GET /large", {{"generate", {{"size", 16 << 20}}}}}, {"GET /after", {{"body", "x"}}}});
  for (bool streamed : {false, true}) {
    HttpRequest request = get(server.http_url() + "/large");
    request.deadlines = {.connect = kGenerous, .first_byte = kNever, .idle = kNever, .total = kNever};
    CollectingSink sink;
    Answer answer = [&] {
      // The whole body, gathered by the client or by the sink, needs a
      // block of memory past this on the way.
      RefusedAllocations refused(4 << 20);
      return streamed ? run(client.stream(request, sink)) : run(client.send(request));
    }();
    ASSERT_FALSE(answer) << streamed;
    EXPECT_EQ(answer.error().kind, HttpErrc::sink_failed) << streamed << ": " << answer.error().message;
    EXPECT_EQ(answer.error().message,
              "response body from " + server.http_url() + "/large could not be taken: out of memory");
    EXPECT_EQ(answer.error().failure_class(), FailureClass::resource_exhausted);
  }
  EXPECT_TRUE(run(client.send(get(server.http_url() + "/after"))));
}

// Checks each byte against the server's generated pattern (byte i is i % 251)
// and keeps nothing.
class PatternSink : public HttpBodySink {
 public:
  asio::awaitable<void> head(const HttpResponse&) override { co_return; }
  asio::awaitable<void> chunk(std::string_view bytes) override {
    for (char c : bytes) {
      if (static_cast<unsigned char>(c) != offset % 251) ++wrong;
      ++offset;
    }
    largest = std::max(largest, bytes.size());
    if (++chunks % 16 == 0) peak_resident = std::max(peak_resident, halyn_testing::resident_bytes());
    co_return;
  }
  std::uint64_t offset = 0;
  std::uint64_t wrong = 0;
  std::size_t largest = 0;
  std::size_t chunks = 0;
  std::size_t peak_resident = 0;
};

TEST_F(HttpClientTest, ALargeBodyHeldInMemoryArrivesWholeWithOrWithoutItsLength) {
  constexpr std::uint64_t kSize = 64ull << 20;
  server.script({{"GET /sized", {{"generate", {{"size", kSize}}}}},
                 {"GET /chunked", {{"generate", {{"size", kSize}, {"chunked", true}}}}}});
  for (const char* path : {"/sized", "/chunked"}) {
    HttpRequest request = get(server.http_url() + path);
    request.max_response_bytes = kSize;
    Answer whole = run(client.send(request));
    ASSERT_TRUE(whole) << path << ": " << whole.error().message;
    ASSERT_EQ(whole->body.size(), kSize) << path;
    std::uint64_t wrong = 0;
    for (std::uint64_t i = 0; i < kSize; ++i) wrong += static_cast<unsigned char>(whole->body[i]) != i % 251;
    EXPECT_EQ(wrong, 0U) << path;

    request.max_response_bytes = kSize - 1;
    Answer over = run(client.send(request));
    ASSERT_FALSE(over) << path;
    EXPECT_EQ(over.error().kind, HttpErrc::body_too_large) << path;
  }
}

TEST_F(HttpClientTest, HundredMegabytesStreamThroughBoundedMemory) {
  constexpr std::uint64_t kSize = 100ull << 20;
  server.script({{"GET /huge", {{"generate", {{"size", kSize}}}}}});
  HttpClient streaming(HttpClientOptions{.stream_buffer_bytes = 1 << 20});
  PatternSink sink;
  const std::size_t before = halyn_testing::resident_bytes();
  Answer answer = run(streaming.stream(get(server.http_url() + "/huge"), sink));
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(sink.offset, kSize);
  EXPECT_EQ(sink.wrong, 0u);
  // A chunk is at most the buffer plus one read of the transfer.
  EXPECT_LE(sink.largest, (1u << 20) + (512u << 10));
  // Growth stays far below the body's size.
  if (halyn_testing::kResidentMemoryIsMeaningful) {
    EXPECT_LT(sink.peak_resident, before + (32u << 20)) << "before " << before;
  }
}

TEST_F(HttpClientTest, TwoHundredConcurrentRequestsOnOneClient) {
  constexpr int kRequests = 200;
  // No reply leaves before all 200 requests arrived: they are in flight at once.
  server.script({{"GET /together", {{"await_requests", kRequests}, {"echo", true}}}});
  std::vector<std::future<Answer>> answers;
  for (int i = 0; i < kRequests; ++i) {
    answers.push_back(start(client.send(get(server.http_url() + "/together?i=" + std::to_string(i)))));
  }
  for (int i = 0; i < kRequests; ++i) {
    Answer answer = answers[static_cast<std::size_t>(i)].get();
    ASSERT_TRUE(answer) << i << ": " << answer.error().message;
    EXPECT_EQ(Json::parse(answer->body).at("query"), "i=" + std::to_string(i));
  }
}

std::string thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// A task-local value of the callers below.
constexpr halyn_core::TaskLocal<int> kCallerMark;

// Where a caller goes on once its answer came: a lone `send` of a caller on
// the runtime's workers (also inside a task-local scope, its value intact)
// right on the client's own thread, request after request; a caller on a
// strand or on the thread waiting in block_on on its own executor; a
// stream's caller, whose sink runs on the workers, never on that thread.
TEST_F(HttpClientTest, ALoneCallerGoesOnWhereItsAnswerCameAndOthersOnTheirOwnExecutor) {
  server.script({{"GET /where", {{"body", "here"}}}});
  const std::string url = server.http_url() + "/where";
  struct Seen {
    std::vector<std::string> threads;
    std::vector<std::optional<int>> marks;
    bool in_strand = true;
    bool on_caller = true;
  };
  auto requests = [&](std::function<bool()> in_strand, std::thread::id caller) -> asio::awaitable<Seen> {
    Seen seen;
    for (int i = 0; i < 3; ++i) {
      Answer answer = co_await client.send(get(url));
      EXPECT_TRUE(answer && answer->body == "here");
      seen.threads.push_back(thread_name());
      seen.marks.push_back(kCallerMark.current());
      seen.in_strand = seen.in_strand && (!in_strand || in_strand());
      seen.on_caller = seen.on_caller && std::this_thread::get_id() == caller;
    }
    co_return seen;
  };
  const std::vector<std::string> own_thread(3, "halyn-http");

  Seen plain = run(requests(nullptr, std::this_thread::get_id()));
  EXPECT_EQ(plain.threads, own_thread);
  EXPECT_FALSE(plain.on_caller);

  Seen scoped = run(kCallerMark.scoped(7, requests(nullptr, std::this_thread::get_id())));
  EXPECT_EQ(scoped.threads, own_thread);
  EXPECT_EQ(scoped.marks, (std::vector<std::optional<int>>(3, 7)));

  auto strand = asio::make_strand(halyn_core::runtime().executor());
  Seen stranded = asio::co_spawn(strand, requests([&strand] { return strand.running_in_this_thread(); }, {}),
                                 asio::use_future)
                      .get();
  EXPECT_TRUE(stranded.in_strand);
  for (const auto& name : stranded.threads) EXPECT_EQ(name, "halyn-rt-worker");

  Seen calling = halyn_core::block_on(halyn_core::on_calling_thread(requests(nullptr, std::this_thread::get_id())));
  EXPECT_TRUE(calling.on_caller);

  class ThreadSink : public CollectingSink {
   public:
    asio::awaitable<void> chunk(std::string_view bytes) override {
      threads.push_back(thread_name());
      co_await CollectingSink::chunk(bytes);
    }
    std::vector<std::string> threads;
  } sink;
  Answer streamed = run(client.stream(get(url), sink));
  ASSERT_TRUE(streamed) << streamed.error().message;
  EXPECT_EQ(sink.body, "here");
  ASSERT_FALSE(sink.threads.empty());
  for (const auto& name : sink.threads) EXPECT_NE(name, "halyn-http");
}

// Two hundred callers, each on a strand of its own, with their requests in
// flight at once: each answer whole and its caller on its strand.
TEST_F(HttpClientTest, TwoHundredConcurrentCallersGoOnOnTheirOwnStrands) {
  constexpr int kRequests = 200;
  server.script({{"GET /together", {{"await_requests", kRequests}, {"echo", true}}}});
  using Strand = asio::strand<asio::any_io_executor>;
  auto request = [this](Strand strand, int i) -> asio::awaitable<std::pair<Answer, bool>> {
    Answer answer = co_await client.send(get(server.http_url() + "/together?i=" + std::to_string(i)));
    co_return std::pair(std::move(answer), strand.running_in_this_thread());
  };
  std::vector<std::future<std::pair<Answer, bool>>> answers;
  for (int i = 0; i < kRequests; ++i) {
    Strand strand = asio::make_strand(halyn_core::runtime().executor());
    answers.push_back(asio::co_spawn(strand, request(strand, i), asio::use_future));
  }
  for (int i = 0; i < kRequests; ++i) {
    auto [answer, in_strand] = answers[static_cast<std::size_t>(i)].get();
    ASSERT_TRUE(answer) << i << ": " << answer.error().message;
    EXPECT_EQ(Json::parse(answer->body).at("query"), "i=" + std::to_string(i));
    EXPECT_TRUE(in_strand) << i;
  }
}

TEST_F(HttpClientTest, SecretNeverReachesAnErrorOrALogLine) {
  const std::string secret = "sk-never-show-9f8e7d";
  StalledListener stalled;
  server.script({{"GET /ok", {{"body", "fine"}}},
                 {"GET /missing", {{"status", 404}}},
                 {"GET /away", {{"redirect", server.https_url() + "/ok"}}},
                 {"GET /cut", {{"body", std::string(100, 'c')}, {"close", "mid_body"}}},
                 {"GET /empty", {{"close", "before_reply"}}}});
  halyn_core::log::ScopedCapture capture;
  struct Case {
    std::string url;
    bool ok;
    std::optional<HttpErrc> kind;
  };
  const std::string http = server.http_url();
  const Case cases[] = {
      {http + "/ok?token=" + secret, true, std::nullopt},
      {http + "/missing", true, std::nullopt},
      {http + "/away", true, std::nullopt},
      {http + "/cut", false, HttpErrc::transfer_cut},
      {http + "/empty", false, HttpErrc::transfer_cut},
      {"http://127.0.0.1:" + std::to_string(halyn_testing::closed_port()) + "/", false, HttpErrc::connect_failed},
      {stalled.url(), false, HttpErrc::connect_deadline},
      {"https://" + secret + "@127.0.0.1:1/", false, HttpErrc::connect_failed},
  };
  HttpClient untrusting;
  std::vector<std::string> texts;
  for (const auto& c : cases) {
    HttpRequest request = get(c.url);
    request.deadlines.connect = 300ms;
    request.follow_redirects = true;
    request.secret_header("Authorization", halyn_core::SecretText("Bearer " + secret));
    request.secret_header("X-Api-Key", halyn_core::SecretText(secret));
    Answer answer = run(client.send(request));
    EXPECT_EQ(answer.has_value(), c.ok) << c.url;
    if (!answer) {
      EXPECT_EQ(answer.error().kind, c.kind) << answer.error().message;
      texts.push_back(answer.error().message);
    }
  }
  HttpRequest tls = get(server.https_url() + "/ok");
  tls.secret_header("Authorization", halyn_core::SecretText(secret));
  Answer refused = run(untrusting.send(tls));
  ASSERT_FALSE(refused);
  texts.push_back(refused.error().message);
  HttpRequest bad = get(http + "/ok");
  bad.secret_header("X-Bad", halyn_core::SecretText(secret + "\r\nInjected: 1"));
  Answer invalid = run(client.send(bad));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().kind, HttpErrc::invalid_request);
  EXPECT_EQ(invalid.error().message, "invalid HTTP request: the value of header 'X-Bad' holds a line break");
  texts.push_back(invalid.error().message);

  auto events = capture.sink().events();
  EXPECT_GE(events.size(), std::size(cases));
  for (const auto& event : events) {
    std::string line = event.target + " " + event.message;
    for (const auto& field : event.fields) line += " " + field.name + "=" + field.value.dump();
    texts.push_back(line);
  }
  bool redacted_query_logged = false;
  for (const auto& text : texts) {
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
    if (text.find("/ok?token=[REDACTED]") != std::string::npos) redacted_query_logged = true;
  }
  EXPECT_TRUE(redacted_query_logged);
  // The secret did go where it was meant to.
  EXPECT_EQ(sent_headers(server.requests(1)[0], "Authorization").front().second, "Bearer " + secret);
}

TEST_F(HttpClientTest, CompressedAnswersAreDecodedAskedOrNot) {
  const std::string text = "a reply that went over the wire compressed";
  struct Case {
    const char* name;
    const char* encoding;  // the server's "encoding"
    std::optional<std::string> accept_encoding;  // the caller's own header
  };
  const Case cases[] = {
      {"gzip unasked", "gzip", std::nullopt},
      {"deflate unasked", "deflate", std::nullopt},
      {"gzip or deflate as the client asked", "negotiated", std::nullopt},
      {"deflate as the caller asked", "negotiated", "deflate"},
      {"gzip though the caller asked for deflate", "gzip", "deflate"},
  };
  for (const auto& c : cases) {
    server.reset();
    server.script({{"GET /z", {{"body", text}, {"encoding", c.encoding}}}});
    for (bool streamed : {false, true}) {
      HttpRequest request = get(server.http_url() + "/z");
      if (c.accept_encoding) request.header("Accept-Encoding", *c.accept_encoding);
      CollectingSink sink;
      Answer answer = streamed ? run(client.stream(request, sink)) : run(client.send(request));
      ASSERT_TRUE(answer) << c.name << ": " << answer.error().message;
      EXPECT_EQ(streamed ? sink.body : answer->body, text) << c.name << (streamed ? " (streamed)" : "");
      EXPECT_TRUE(answer->header("Content-Encoding").has_value()) << c.name;
    }
    for (const Json& seen : server.requests(2)) {
      const auto sent = sent_headers(seen, "Accept-Encoding");
      ASSERT_EQ(sent.size(), 1u) << c.name;
      if (c.accept_encoding) {
        EXPECT_EQ(sent[0].second, *c.accept_encoding) << c.name;
      } else {
        EXPECT_NE(sent[0].second.find("gzip"), std::string::npos) << c.name;
        EXPECT_NE(sent[0].second.find("deflate"), std::string::npos) << c.name;
      }
    }
  }
}

TEST_F(HttpClientTest, TheCapIsOfTheDecodedBody) {
  // 64 MB of zeros travel as some 64 KB of gzip.
  constexpr std::uint64_t kBomb = 64 << 20;
  // Bytes that do not compress: their gzip is longer than they are.
  std::string incompressible;
  for (int i = 0; i < 64; ++i) incompressible += static_cast<char>(33 + (i * 37 + 11) % 94);
  server.script({{"GET /bomb", {{"generate", {{"size", kBomb}, {"zeros", true}}}, {"encoding", "gzip"}}},
                 {"GET /dense", {{"body", incompressible}, {"encoding", "gzip"}}}});
  struct Case {
    const char* path;
    std::uint64_t cap;
    bool fits;
    std::uint64_t size;  // decoded
  };
  const Case cases[] = {
      {"/bomb", 1 << 20, false, kBomb},
      {"/bomb", kBomb, true, kBomb},
      // Its Content-Length is past the cap, the body it decodes to is not.
      {"/dense", 70, true, 64},
  };
  for (const auto& c : cases) {
    for (bool streamed : {false, true}) {
      HttpRequest request = get(server.http_url() + c.path);
      request.max_response_bytes = c.cap;
      PatternSink pattern;
      CollectingSink sink;
      Answer answer = streamed ? run(client.stream(request, sink)) : run(client.send(request));
      if (!c.fits) {
        ASSERT_FALSE(answer) << c.path;
        EXPECT_EQ(answer.error().kind, HttpErrc::body_too_large) << c.path << ": " << answer.error().message;
        EXPECT_LE(sink.body.size(), c.cap) << c.path;
        continue;
      }
      ASSERT_TRUE(answer) << c.path << " cap " << c.cap << ": " << answer.error().message;
      EXPECT_EQ((streamed ? sink.body : answer->body).size(), c.size) << c.path;
    }
  }
}

// Eight connections, each of which the server closes as the next request
// arrives on it: more than libcurl's own retries of a reused connection use.
class StaleConnections {
 public:
  static constexpr int kConnections = 8;
  StaleConnections(FakeHttp& server, HttpClient& client) {
    server.script({{"GET /warm", {{"await_requests", kConnections}, {"body", "w"}, {"close", "at_next_request"}}}});
    std::vector<std::future<Answer>> warming;
    for (int i = 0; i < kConnections; ++i) warming.push_back(start(client.send(get(server.http_url() + "/warm"))));
    for (auto& w : warming) ok = ok && w.get().has_value();
  }
  bool ok = true;
};

TEST_F(HttpClientTest, ARequestOnAConnectionTheServerClosedGoesOnceMoreOnAFreshOne) {
  struct Case {
    const char* name;
    bool retry;
    const char* method;
    bool streamed;
    bool answered;
  };
  const Case cases[] = {
      {"GET", true, "GET", false, true},
      {"streamed GET", true, "GET", true, true},
      {"PUT", true, "PUT", false, true},
      {"a POST that reached the server", true, "POST", false, false},
      {"GET without the retry", false, "GET", false, false},
  };
  for (const auto& c : cases) {
    server.reset();
    HttpClient own(HttpClientOptions{.retry_stale_connection = c.retry});
    StaleConnections stale(server, own);
    ASSERT_TRUE(stale.ok) << c.name;
    server.script({{std::string(c.method) + " /data", {{"body", "fresh"}}}});
    HttpRequest request = get(server.http_url() + "/data");
    request.method = c.method;
    if (std::string_view(c.method) != "GET") request.body = "payload";
    CollectingSink sink;
    Answer answer = c.streamed ? run(own.stream(request, sink)) : run(own.send(request));
    if (!c.answered) {
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(answer.error().kind, HttpErrc::transfer_cut) << c.name << ": " << answer.error().message;
      continue;
    }
    ASSERT_TRUE(answer) << c.name << ": " << answer.error().message;
    EXPECT_EQ(c.streamed ? sink.body : answer->body, "fresh") << c.name;
    if (c.streamed) EXPECT_EQ(sink.calls, 2) << c.name;  // the head and the one chunk
  }
}

// A loopback server that answers each connection's first request with "ok"
// and closes it right away, without saying so in the answer: the client
// keeps the connection, which is closed under it. Accepts until destroyed.
class ClosingAfterEachAnswer {
 public:
  ClosingAfterEachAnswer() {
    listener_ = halyn_testing::loopback_listener(16, port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~ClosingAfterEachAnswer() {
    ::shutdown(listener_, SHUT_RDWR);  // ends the accept in progress
    thread_.join();
    ::close(listener_);
  }
  ClosingAfterEachAnswer(const ClosingAfterEachAnswer&) = delete;
  ClosingAfterEachAnswer& operator=(const ClosingAfterEachAnswer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  void serve() {
    for (;;) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      constexpr std::string_view kAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
      ::send(connection, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL);
      ::close(connection);
    }
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// Whether the server's close reached the client before its next request or
// only after it was sent, every request is answered, on a fresh connection,
// and none waits on the socket of the closed one.
TEST_F(HttpClientTest, RequestsInARowOverConnectionsTheServerClosesAfterEachAnswer) {
  ClosingAfterEachAnswer closing;
  HttpClient own(HttpClientOptions{.retry_stale_connection = true});
  for (int i = 0; i < 20; ++i) {
    Answer answer = run(own.send(get(closing.url())));
    ASSERT_TRUE(answer) << "request " << i << ": " << answer.error().message;
    EXPECT_EQ(answer->body, "ok") << "request " << i;
  }
}

// Waits, without holding a thread, until `done` says so or a generous
// limit passed.
asio::awaitable<void> wait_until(std::function<bool()> done) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto give_up = std::chrono::steady_clock::now() + kGenerous;
  while (!done() && std::chrono::steady_clock::now() < give_up) {
    timer.expires_after(1ms);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

// Waits, at its first chunk, until `others` streams ended.
class WaitingPatternSink : public PatternSink {
 public:
  explicit WaitingPatternSink(std::shared_future<void> others) : others_(std::move(others)) {}
  asio::awaitable<void> chunk(std::string_view bytes) override {
    if (offset == 0) {
      co_await wait_until([this] { return others_.wait_for(0s) == std::future_status::ready; });
    }
    co_await PatternSink::chunk(bytes);
  }

 private:
  std::shared_future<void> others_;
};

TEST(Http2Streams, ASlowSinkHoldsMemoryBackWhileOtherStreamsShareTheServer) {
  // Streams to one server that speaks HTTP/2, one sink of them taking
  // nothing until every other stream ended.
  constexpr int kStreams = 4;
  constexpr std::uint64_t kSize = 48ull << 20;
  halyn_testing::ScriptServer h2("h2_server.py");
  const std::string base = h2.ready().at("https").get<std::string>();
  HttpClient client(HttpClientOptions{.ca_bundle = h2.ready().at("ca").get<std::string>(),
                                      .stream_buffer_bytes = 1 << 20});
  // Whole bodies still share one HTTP/2 connection.
  Answer version = client.send_blocking(get(base + "/version"));
  ASSERT_TRUE(version) << version.error().message;
  EXPECT_EQ(version->body, "2");

  std::promise<void> others_done;
  WaitingPatternSink slow(others_done.get_future().share());
  std::vector<std::unique_ptr<PatternSink>> quick;
  const std::size_t before = halyn_testing::resident_bytes();
  const std::string url = base + "/generate?size=" + std::to_string(kSize);
  auto slow_done = start(client.stream(get(url), slow));
  std::vector<std::future<Answer>> others;
  for (int i = 1; i < kStreams; ++i) {
    quick.push_back(std::make_unique<PatternSink>());
    others.push_back(start(client.stream(get(url), *quick.back())));
  }
  for (std::size_t i = 0; i < others.size(); ++i) {
    Answer answer = others[i].get();
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(quick[i]->offset, kSize);
    EXPECT_EQ(quick[i]->wrong, 0u);
  }
  // The held stream's data sat where it was while the others ran: had it
  // piled up in this process, resident memory would have grown by much of
  // its body.
  const std::size_t held = halyn_testing::resident_bytes();
  others_done.set_value();
  Answer answer = slow_done.get();
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(slow.offset, kSize);
  EXPECT_EQ(slow.wrong, 0u);
  if (halyn_testing::kResidentMemoryIsMeaningful) {
    EXPECT_LT(std::max(held, slow.peak_resident), before + (24u << 20)) << "before " << before << ", held " << held;
  }
}

}  // namespace
}  // namespace http_client_test
