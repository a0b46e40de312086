#include "halyn/http/client.hpp"

#include <algorithm>
#include <future>
#include <tuple>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "halyn/core/log.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/core/runtime_io_thread.hpp"
#include "halyn/core/text.hpp"
#include "halyn/core/url.hpp"
#include "halyn/http/retry.hpp"
#include "curl_library.hpp"
#include "pool.hpp"

namespace halyn_http {

namespace asio = boost::asio;
using detail::Clock;
using detail::Pool;
using detail::Transfer;
using detail::TransferEvent;
using halyn_core::fail;
using halyn_core::make_error;
using halyn_core::Result;

namespace {

constexpr std::string_view kLogTarget = "halyn_http::client";
// The most libcurl reads from a socket at once for a streamed body: larger
// reads cost more than they save, the buffer being the transfer's own,
// allocated and freed with it.
constexpr std::size_t kLargestRead = 64 * 1024;

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) { return !text.empty() && std::ranges::all_of(text, is_token_char); }

// A value may hold anything but the bytes that would end the header line.
bool is_header_value(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  return t.pool->on_head_line(t, std::string_view(data, size * count)) ? size * count : 0;
}

std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  return t.pool->on_body(t, data, size * count);
}

CURLcode ssl_context_callback(CURL*, void* ssl_ctx, void* user) {
  static_cast<const detail::TrustedRoots*>(user)->install(ssl_ctx);
  return CURLE_OK;
}

// The request's own deadline of each phase, else the client's.
HttpDeadlines merged_deadlines(const HttpDeadlines& own, const HttpDeadlines& client) {
  return HttpDeadlines{own.connect ? own.connect : client.connect, own.first_byte ? own.first_byte : client.first_byte,
                       own.idle ? own.idle : client.idle, own.total ? own.total : client.total};
}

int prereq_callback(void* user, char*, char*, int, int) {
  auto& t = *static_cast<Transfer*>(user);
  t.pool->on_connected(t);
  return CURL_PREREQFUNC_OK;
}

struct Origin {
  std::string scheme;
  std::string host;
  int port = 0;
  friend bool operator==(const Origin&, const Origin&) = default;
};

std::optional<Origin> origin_of(const std::optional<halyn_core::ParsedUrl>& parsed) {
  if (!parsed || !parsed->host) return std::nullopt;
  int port = parsed->port ? *parsed->port : (parsed->scheme == "https" ? 443 : 80);
  return Origin{parsed->scheme, *parsed->host, port};
}

// Sets up the transfer of one hop of `request` to `url` (`parsed` is its
// parse), on a connection opened for it when `fresh_connection`.
Result<std::shared_ptr<Transfer>, HttpError> make_transfer(const std::shared_ptr<Pool>& pool,
                                                           const HttpRequest& request, const std::string& url,
                                                           const std::optional<halyn_core::ParsedUrl>& parsed,
                                                           Clock::time_point started, bool streaming,
                                                           bool fresh_connection) {
  // The URL is parsed once per hop: its shown form comes from that parse.
  const std::string shown = parsed ? redacted_url(*parsed) : redacted_url(url);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || !parsed->host ||
      parsed->host->empty()) {
    return fail(HttpErrc::invalid_request, fmt::format("'{}' is not an http or https URL", shown));
  }
  if (!is_token(request.method)) {
    return fail(HttpErrc::invalid_request, fmt::format("'{}' is not a method name", request.method));
  }
  for (const auto& h : request.headers) {
    // The name may be shown; the value never is.
    if (!is_token(h.name)) return fail(HttpErrc::invalid_request, fmt::format("'{}' is not a header name", h.name));
    if (!is_header_value(h.wire_value()))
      return fail(HttpErrc::invalid_request, fmt::format("the value of header '{}' holds a line break", h.name));
  }

  auto transfer = std::make_shared<Transfer>(pool, pool->executor());
  Transfer& t = *transfer;
  if (t.easy == nullptr) return fail(HttpErrc::internal, "no transfer handle");
  const HttpClientOptions& options = pool->options();
  t.shown_url = shown;
  t.deadlines = merged_deadlines(request.deadlines, options.deadlines);
  t.started = started;
  t.cap = request.max_response_bytes;
  t.streaming = streaming;
  t.head_only = request.method == "HEAD";
  t.follow_redirects = request.follow_redirects || options.follow_redirects;
  t.buffer_limit = std::max<std::size_t>(options.stream_buffer_bytes, 1);
  t.body = request.body;
  // A query or user part may carry a key as well as a header may.
  t.holds_secret = std::ranges::any_of(request.headers, [](const HttpRequestHeader& h) { return h.secret(); }) ||
                   parsed->query || !parsed->username.empty() || !parsed->password.empty();
  // The easy handle's copies of the URL and the header lines.
  const detail::SecretAllocations secret(t.holds_secret);

  CURL* e = t.easy;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error_text);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &header_callback);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &write_callback);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &prereq_callback);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
  // The pool keeps a kept connection's socket registered between requests.
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Pool::open_socket);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, pool.get());
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &Pool::close_socket);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, pool.get());
  curl_easy_setopt(e, CURLOPT_USERAGENT, options.user_agent.empty() ? nullptr : options.user_agent.c_str());
  // Left unset, libcurl reads the proxy variables of the environment.
  if (options.proxy) curl_easy_setopt(e, CURLOPT_PROXY, options.proxy->c_str());
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // "": every encoding this libcurl can decode is asked for, and an answer
  // in one of them is decoded also when the caller wrote its own
  // Accept-Encoding header or the server compressed unasked.
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  if (fresh_connection) curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
  if (options.ca_bundle) {
    curl_easy_setopt(e, CURLOPT_CAINFO, options.ca_bundle->c_str());
  } else {
    // Only the roots loaded when the client was built: libcurl's own default
    // file and directory stay out.
    curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &ssl_context_callback);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, const_cast<detail::TrustedRoots*>(&pool->roots()));
  }
  // A streamed body stays bounded only where pausing its transfer stops the
  // reading of its connection: over HTTP/1.1, which never shares one.
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION,
                   static_cast<long>(streaming ? CURL_HTTP_VERSION_1_1 : CURL_HTTP_VERSION_2TLS));
  // Over TLS, wait for a connection that may carry several requests rather
  // than open one per request before the server said it speaks HTTP/2.
  if (parsed->scheme == "https" && !streaming) curl_easy_setopt(e, CURLOPT_PIPEWAIT, 1L);
  if (streaming) curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(std::min(t.buffer_limit, kLargestRead)));

  const bool has_body = !t.body.empty();
  if (request.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (request.method == "GET" && !has_body) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (has_body || request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.body.data());
    if (request.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  bool has_content_type = false;
  auto append = [&t](std::string line) -> bool {
    curl_slist* next = curl_slist_append(t.header_list, line.c_str());
    // The line may hold a revealed secret: it is overwritten, not just freed.
    halyn_core::wipe(line);
    if (next == nullptr) return false;
    t.header_list = next;
    return true;
  };
  for (const auto& h : request.headers) {
    const std::string& value = h.wire_value();
    if (halyn_core::ascii_iequals(h.name, "Content-Type")) has_content_type = true;
    // "Name;" is libcurl's way to send a header with an empty value.
    if (!append(value.empty() ? h.name + ";" : h.name + ": " + value)) return fail(HttpErrc::internal, "out of memory");
  }
  // libcurl would otherwise add a form content type and ask for 100-continue.
  if (!has_content_type && !append("Content-Type:")) return fail(HttpErrc::internal, "out of memory");
  if (!append("Expect:")) return fail(HttpErrc::internal, "out of memory");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list);
  return transfer;
}

// Ends the transfer of a request whose coroutine goes away before it ended.
class TransferOwner {
 public:
  explicit TransferOwner(std::shared_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
  ~TransferOwner() {
    if (transfer_->done.load(std::memory_order_acquire)) return;
    asio::post(transfer_->pool->executor(), [t = transfer_] { t->pool->cancel(*t); });
  }
  TransferOwner(const TransferOwner&) = delete;
  TransferOwner& operator=(const TransferOwner&) = delete;

 private:
  std::shared_ptr<Transfer> transfer_;
};

// The next event of `transfer`, resuming the calling coroutine on its own
// executor. Cancelling the wait ends the transfer.
asio::awaitable<TransferEvent> next_event(std::shared_ptr<Transfer> transfer, bool whole, std::string spare) {
  auto initiate = [transfer, whole, spare = std::move(spare)](auto handler) mutable {
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
      slot.assign([t = transfer](asio::cancellation_type) {
        asio::post(t->pool->executor(), [t] { t->pool->cancel(*t); });
      });
    }
    auto executor = asio::get_associated_executor(handler, transfer->pool->executor());
    // The end of a whole answer whose transfer was the pool's only one
    // resumes its caller right on the pool's thread, when the caller runs on
    // the runtime's workers (which that thread drives too): a lone request
    // then costs no thread switch but its wait for the server, and a caller
    // sending one request after another stays on that thread. While others
    // run, a caller is handed back to its own executor, so that callers' work
    // spreads over the workers and never holds back the other transfers.
    const bool may_resume_here =
        whole && transfer->pool->thread() != nullptr && halyn_core::runs_on_any_runtime_thread(executor);
    // Both hand-overs are deferred: they continue the work of the thread at
    // hand, which runs them once its handler returned, instead of waking
    // another worker for each (the difference between a thread switch per
    // hop and none).
    std::move_only_function<void(TransferEvent)> done = [executor, may_resume_here, pool = transfer->pool.get(),
                                                         handler = std::move(handler)](TransferEvent event) mutable {
      if (may_resume_here && event.ended && pool->idle()) {
        // Deferred still: not from inside the multi call at hand.
        asio::defer(pool->executor(), [executor, handler = std::move(handler), event = std::move(event)]() mutable {
          auto resume = [&handler, &event] { std::move(handler)(std::move(event)); };
          if (halyn_core::run_here_as(executor, resume)) return;
          asio::defer(executor, [handler = std::move(handler), event = std::move(event)]() mutable {
            std::move(handler)(std::move(event));
          });
        });
        return;
      }
      asio::defer(executor, [handler = std::move(handler), event = std::move(event)]() mutable {
        std::move(handler)(std::move(event));
      });
    };
    asio::defer(transfer->pool->executor(),
                [transfer, whole, spare = std::move(spare), done = std::move(done)]() mutable {
                  transfer->pool->await_event(transfer, whole, std::move(spare), std::move(done));
                });
  };
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(TransferEvent)>(std::move(initiate),
                                                                                   asio::use_awaitable);
}

asio::awaitable<bool> cancelled_now() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

void log_outcome(const HttpRequest& request, const std::string& url, Clock::time_point started,
                 const Result<HttpResponse, HttpError>& outcome) {
  if (!halyn_core::log::enabled()) return;
  const auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  std::vector<halyn_core::log::Field> fields = {{"method", request.method}, {"url", redacted_url(url)},
                                                {"elapsed_ms", elapsed}};
  if (outcome) {
    fields.push_back({"status", outcome->status});
    halyn_core::log::debug(kLogTarget, "request finished", std::move(fields));
  } else {
    fields.push_back({"error", outcome.error().message});
    halyn_core::log::debug(kLogTarget, "request failed", std::move(fields));
  }
}

// The method and body of the request that follows a redirect answered with `status`.
void redirect_request(HttpRequest& request, int status) {
  const bool becomes_get = status == 303 ? request.method != "HEAD"
                                         : (status == 301 || status == 302) && request.method == "POST";
  if (becomes_get) {
    request.method = "GET";
    request.body.clear();
    std::erase_if(request.headers, [](const HttpRequestHeader& h) {
      return halyn_core::ascii_iequals(h.name, "Content-Type");
    });
  }
}

// Whether the transfer that ended with `event` goes once more on a fresh
// connection (HttpClientOptions::retry_stale_connection).
bool retry_on_fresh_connection(const Pool& pool, const HttpRequest& request, const TransferEvent& event) {
  return pool.options().retry_stale_connection && !event.result &&
         event.result.error().kind == HttpErrc::transfer_cut && event.stale_connection &&
         (is_idempotent_method(request.method) || !event.request_written);
}

asio::awaitable<Result<HttpResponse, HttpError>> exchange_hops(std::shared_ptr<Pool> pool, HttpRequest request,
                                                               HttpBodySink* sink) {
  const auto started = Clock::now();
  std::string url = request.url;
  // Each hop's URL is parsed once, for its transfer and its origin.
  std::optional<halyn_core::ParsedUrl> parsed = halyn_core::parse_absolute_url(url);
  const auto first_origin = origin_of(parsed);
  std::string spare;
  bool fresh_connection = false;
  bool retried = false;
  for (int hop = 0;;) {
    auto made = make_transfer(pool, request, url, parsed, started, sink != nullptr, fresh_connection);
    fresh_connection = false;
    if (!made) {
      log_outcome(request, url, started, std::unexpected(made.error()));
      co_return std::unexpected(std::move(made.error()));
    }
    std::shared_ptr<Transfer> transfer = std::move(*made);
    TransferOwner owner(transfer);
    // Ends the transfer before its end came, answering `error`.
    auto abandon = [&](HttpError error) {
      asio::post(pool->executor(), [transfer] { transfer->pool->cancel(*transfer); });
      Result<HttpResponse, HttpError> failed = std::unexpected(std::move(error));
      log_outcome(request, url, started, failed);
      return failed;
    };
    HttpResponse head;
    while (true) {
      TransferEvent event = co_await next_event(transfer, sink == nullptr, std::move(spare));
      if (event.has_head || !event.chunk.empty()) {
        // A refusal must end the transfer here: left to the caller as an
        // exception, it would pass through whatever awaits the request (a
        // race waits on for its other branch) while the transfer sits paused.
        std::optional<std::string> refusal;
        bool cancelled = false;
        try {
          if (event.has_head) {
            head = event.head;
            co_await sink->head(event.head);
            cancelled = co_await cancelled_now();
          }
          if (!cancelled && !event.chunk.empty()) co_await sink->chunk(event.chunk);
        } catch (const std::bad_alloc&) {
          refusal = std::string(kOutOfMemory);
        } catch (const std::exception& e) {
          refusal = e.what();
        }
        if (refusal && co_await cancelled_now()) co_return abandon(make_error(HttpErrc::cancelled, redacted_url(url)));
        if (refusal) co_return abandon(make_error(HttpErrc::sink_failed, redacted_url(url), *refusal));
        if (!event.chunk.empty()) spare = std::move(event.chunk);
        if (cancelled || co_await cancelled_now()) co_return abandon(make_error(HttpErrc::cancelled, redacted_url(url)));
      }
      if (event.ended) {
        if (!retried && retry_on_fresh_connection(*pool, request, event)) {
          // Nothing reached a sink: the next transfer starts from the beginning.
          retried = fresh_connection = true;
          if (halyn_core::log::enabled()) {
            halyn_core::log::debug(kLogTarget, "retried on a fresh connection",
                                   {{"url", redacted_url(url)}, {"error", event.result.error().message}});
          }
          break;
        }
        if (!event.result) {
          Result<HttpResponse, HttpError> failed = std::unexpected(std::move(event.result.error()));
          log_outcome(request, url, started, failed);
          co_return failed;
        }
        if (!event.redirect_url.empty()) {
          if (hop >= request.max_redirects) {
            Result<HttpResponse, HttpError> failed =
                fail(HttpErrc::too_many_redirects, request.max_redirects, redacted_url(request.url));
            log_outcome(request, url, started, failed);
            co_return failed;
          }
          redirect_request(request, event.head.status);
          // Secrets go only where the caller sent them.
          parsed = halyn_core::parse_absolute_url(event.redirect_url);
          if (!first_origin || origin_of(parsed) != first_origin) {
            std::erase_if(request.headers, [](const HttpRequestHeader& h) { return h.secret(); });
          }
          if (halyn_core::log::enabled()) {
            halyn_core::log::debug(kLogTarget, "redirect followed",
                                   {{"status", event.head.status},
                                    {"from", redacted_url(url)},
                                    {"to", redacted_url(event.redirect_url)}});
          }
          url = std::move(event.redirect_url);
          ++hop;
          break;
        }
        HttpResponse response = sink != nullptr ? std::move(head) : std::move(event.head);
        response.url = url;
        Result<HttpResponse, HttpError> answered = std::move(response);
        log_outcome(request, url, started, answered);
        co_return answered;
      }
    }
  }
}

// A cancelled request answers `cancelled` instead of throwing at its next
// wait; the caller's own setting comes back afterwards.
asio::awaitable<Result<HttpResponse, HttpError>> exchange(std::shared_ptr<Pool> pool, HttpRequest request,
                                                          HttpBodySink* sink) {
  const bool throws = co_await asio::this_coro::throw_if_cancelled();
  co_await asio::this_coro::throw_if_cancelled(false);
  std::optional<Result<HttpResponse, HttpError>> result;
  std::exception_ptr error;
  try {
    result.emplace(co_await exchange_hops(std::move(pool), std::move(request), sink));
  } catch (...) {
    error = std::current_exception();
  }
  co_await asio::this_coro::throw_if_cancelled(throws);
  if (error) std::rethrow_exception(error);
  co_return std::move(*result);
}

std::shared_ptr<const detail::TrustedRoots> roots_or_none(const HttpClientOptions& options) {
  if (options.ca_bundle) return detail::TrustedRoots::none();
  auto loaded = detail::TrustedRoots::load(options.roots);
  return loaded ? std::move(*loaded) : detail::TrustedRoots::none();
}

}  // namespace

HttpClient::HttpClient(HttpClientOptions options) : HttpClient(Built{}, options, roots_or_none(options)) {}

HttpClient::HttpClient(Built, HttpClientOptions options, std::shared_ptr<const detail::TrustedRoots> roots)
    : options_(std::move(options)) {
  detail::initialise_curl_library();
  auto workers = halyn_core::runtime().executor();
  auto thread = halyn_core::IoThread::start("halyn-http");
  pool_ = std::make_shared<Pool>(options_, std::move(roots), thread ? std::move(*thread) : nullptr,
                                 std::move(workers));
}

Result<std::shared_ptr<HttpClient>, HttpError> HttpClient::build(HttpClientOptions options) {
  std::shared_ptr<const detail::TrustedRoots> roots = detail::TrustedRoots::none();
  if (!options.ca_bundle) {
    HALYN_ASSIGN_OR_RETURN(roots, detail::TrustedRoots::load(options.roots));
  }
  try {
    return std::shared_ptr<HttpClient>(new HttpClient(Built{}, std::move(options), std::move(roots)));
  } catch (const std::exception& e) {
    return fail(HttpErrc::build_failed, e.what());
  }
}

HttpClient::~HttpClient() {
  auto finished = std::make_shared<std::promise<void>>();
  std::future<void> shut = finished->get_future();
  asio::post(pool_->executor(), [pool = pool_, finished] {
    pool->shut_down();
    finished->set_value();
  });
  // The connections close, their TLS state freed, and the I/O thread is
  // joined before the client is gone: a process that ends right after runs
  // the TLS library's exit handlers only once that thread is done with the
  // library. A stopped runtime runs nothing more (and joined the thread).
  std::shared_ptr<halyn_core::IoThread> thread = pool_->thread();
  if (!thread || thread->runs_here() || !halyn_core::start_runtime()) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  if (shut.wait_until(deadline) != std::future_status::ready) return;
  // The thread leaves once the pool is gone (a request still finishing holds
  // it a little longer).
  pool_.reset();
  thread->join(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
}

asio::awaitable<Result<HttpResponse, HttpError>> HttpClient::send(HttpRequest request) {
  return exchange(pool_, std::move(request), nullptr);
}

asio::awaitable<Result<HttpResponse, HttpError>> HttpClient::stream(HttpRequest request, HttpBodySink& sink) {
  return exchange(pool_, std::move(request), &sink);
}

boost::asio::any_io_executor HttpClient::executor() const { return pool_->executor(); }

void HttpClient::resume_caller(const asio::any_io_executor& caller, std::move_only_function<void()> resume) const {
  // Only the client's own thread may run a caller in place, and only while
  // it has no other transfer to drive.
  const std::shared_ptr<halyn_core::IoThread>& thread = pool_->thread();
  if (thread && thread->runs_here() && pool_->idle() && halyn_core::run_here_as(caller, resume)) return;
  asio::post(caller, std::move(resume));
}

Result<HttpResponse, HttpError> HttpClient::send_blocking(HttpRequest request) {
  try {
    return asio::co_spawn(halyn_core::runtime().executor(), exchange(pool_, std::move(request), nullptr),
                          asio::use_future)
        .get();
  } catch (const std::exception& e) {
    return fail(HttpErrc::internal, e.what());
  }
}

}  // namespace halyn_http
