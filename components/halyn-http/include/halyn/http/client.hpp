// The HTTP client of the runtime: every HTTP(S) exchange goes through one.
//
// An HttpClient owns one connection pool, driven from the process-wide
// asynchronous runtime (halyn/core/runtime.hpp): a request waits as a
// coroutine, holding no thread, and the pool's sockets and timers are
// handled by one I/O thread of the runtime that the client owns (it stops
// with the client, which joins it, or with the runtime). A caller of `send`
// on the runtime's workers whose request was the only one running goes on
// on that thread once its answer came (the thread drives the runtime as a
// worker does), so that requests sent one after another cost no thread
// switch but their wait for the server; any other caller, and a sink,
// goes on on its own executor. Connections are kept and reused between requests;
// HTTP/2 is spoken with a server that offers it over TLS, several requests
// sharing one connection. Compressed answers (every encoding libcurl
// decodes) are asked for and decoded: a body, its cap and a sink's chunks
// are the decoded bytes, while the headers stay as the server sent them.
//
// Three ways to send:
//   - `send` awaits the whole answer, its body in memory (memory that runs
//     out for it fails the request with `sink_failed`);
//   - `stream` hands the body to an `HttpBodySink` as it arrives, the status
//     and headers first. A sink that is slow to take a chunk holds the
//     transfer back (it pauses, so memory stays bounded by one buffer,
//     about `stream_buffer_bytes`) instead of the body piling up. That holds
//     because a streamed transfer speaks HTTP/1.1, on a connection no other
//     request shares while it runs: on a shared HTTP/2 connection the
//     library would go on reading for the other streams and keep a paused
//     stream's data in memory without bound;
//   - `send_blocking` is `send` for a thread of the blocking pool (or any
//     thread that is not a runtime worker), which it holds until the end.
//
// Cancellation: a request's coroutine may be cancelled at any wait (through
// Asio's cancellation slots, as `||` of awaitable operators and time-outs
// do) or dropped. Its transfer then ends, its memory is freed, and no sink
// call runs after; `send` and `stream` answer `cancelled`.
//
// Thread-safety: one HttpClient may be used from any number of threads and
// coroutines at once. Destroying it ends the requests still running, which
// answer `cancelled`, and waits for its connections to close and its I/O
// thread to end (a few milliseconds). A sink is called from the request's own coroutine, one call
// at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "halyn/core/error.hpp"
#include "halyn/http/error.hpp"
#include "halyn/http/message.hpp"

namespace halyn_http {

// The built-in sources of trusted certificate authorities, switched per
// client when it is built. Both sources are loaded and checked then, and a
// source that cannot be used fails the build (`build`); they are never read
// again for that client.
struct TlsRootSources {
  // The operating system's store: OpenSSL's default verify paths, so
  // `SSL_CERT_FILE` and `SSL_CERT_DIR` apply.
  bool system_store = true;
  // The public CA bundle built into this library (Debian's ca-certificates
  // at build time).
  bool bundled = true;
  // The general switch: off, no built-in root is trusted at all, whatever
  // the two above say, and every certificate check fails.
  bool builtin = true;
};

struct HttpClientOptions {
  // PEM file of the certificate authorities to trust instead of the
  // built-in sources (a test server's own CA, a company's root).
  std::optional<std::string> ca_bundle;
  TlsRootSources roots;
  // Empty: no User-Agent header.
  std::string user_agent = "halyn_runtime";
  // The deadline of each phase a request leaves unset.
  HttpDeadlines deadlines;
  // Redirects of every request are followed (as a request's own
  // `follow_redirects` asks for itself).
  bool follow_redirects = false;
  // "http://host:port" (or socks5h://...) to send everything through. Unset,
  // the environment's proxy variables apply as for any HTTP client:
  // `https_proxy`/`HTTPS_PROXY`, `http_proxy` (lower case only),
  // `all_proxy`/`ALL_PROXY` and `no_proxy`/`NO_PROXY`. A proxy's user and
  // password reach no error and no log line.
  std::optional<std::string> proxy;
  // A request that failed on a reused connection before any byte of the
  // answer came (the server was closing that connection) is sent once more,
  // at once, on a fresh connection, when its method is idempotent (see
  // retry.hpp) or no byte of it reached the server. Off, such a failure is
  // the caller's to retry.
  bool retry_stale_connection = false;
  // Open connections to one host, and in all; 0 leaves them unbounded. A
  // request beyond the limit waits for a connection to come free.
  std::size_t max_connections_per_host = 0;
  std::size_t max_connections = 0;
  // Idle connections kept for reuse.
  std::size_t max_idle_connections = 256;
  // How much of a streamed body is held while the sink is busy.
  std::size_t stream_buffer_bytes = 1 << 20;
};

// Receives a streamed body. Calls come in order from the request's own
// coroutine: `head` once (status, reason, headers; body empty), then
// `chunk` for each piece of the body, which is only valid during the call.
// To stop early, cancel the request.
//
// A sink that cannot take a piece refuses it by throwing: `std::bad_alloc`
// (a body that cannot grow) or another `std::exception` (a store it writes
// to failed). The transfer then ends at once, no call follows, and the
// request answers `sink_failed` with the reason (`kOutOfMemory`, or the
// exception's `what()`), unless it was cancelled meanwhile.
class HttpBodySink {
 public:
  virtual ~HttpBodySink() = default;
  virtual boost::asio::awaitable<void> head(const HttpResponse& head) = 0;
  virtual boost::asio::awaitable<void> chunk(std::string_view bytes) = 0;
};

namespace detail {
class Pool;
class TrustedRoots;
}  // namespace detail

class HttpClient {
 public:
  // Starts the process-wide runtime when it is not running yet (and throws
  // its error when it cannot be built). Trusted roots that cannot be loaded
  // leave a client that trusts none: `build` reports that instead.
  explicit HttpClient(HttpClientOptions options = {});

  // A client whose trusted roots are loaded, or `build_failed` saying which
  // source could not be used.
  static halyn_core::Result<std::shared_ptr<HttpClient>, HttpError> build(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const HttpClientOptions& options() const { return options_; }

  // The whole answer. An error status (404, 500) is an answer, not an error.
  boost::asio::awaitable<halyn_core::Result<HttpResponse, HttpError>> send(HttpRequest request);

  // The answer's status and headers (its body empty); the body went to `sink`,
  // which must stay live until this returns.
  boost::asio::awaitable<halyn_core::Result<HttpResponse, HttpError>> stream(HttpRequest request,
                                                                           HttpBodySink& sink);

  // `send`, waiting on this thread. Never call it from a runtime worker.
  halyn_core::Result<HttpResponse, HttpError> send_blocking(HttpRequest request);

  // Where this client's transfers run: its I/O thread, or a strand of the
  // workers when it has none; either runs one handler at a time. A race
  // over one of its requests (a deadline's tick against the request) may run
  // there, as halyn/core/first_of.hpp asks of a race, and then costs no
  // thread switch between the request and its tick.
  boost::asio::any_io_executor executor() const;

  // Hands `resume` (the continuation of a caller on `caller` whose work ran
  // on `executor()`) back to that caller. Called on the I/O thread while no
  // transfer runs, it runs `resume` right here when `caller` is the
  // runtime's workers (the lone-caller path of `send`); otherwise it posts
  // `resume` to `caller`.
  void resume_caller(const boost::asio::any_io_executor& caller, std::move_only_function<void()> resume) const;

 private:
  struct Built {};
  HttpClient(Built, HttpClientOptions options, std::shared_ptr<const detail::TrustedRoots> roots);

  HttpClientOptions options_;
  std::shared_ptr<detail::Pool> pool_;
};

}  // namespace halyn_http
