// The machinery under HttpClient: one libcurl multi handle on an I/O thread
// of the runtime (halyn/core/runtime_io_thread.hpp), fed by Asio's reactor
// through libcurl's socket and timer callbacks, and the transfers it runs.
// On a thread of its own, a socket's readiness is handled where epoll
// returned it, and a kept connection's socket stays registered between its
// requests: a request costs two thread hand-overs (in and out), where
// the workers' shared queue cost a wake-up for every step; a lone request
// of a caller on the runtime's workers costs none (below).
//
// Everything a Transfer holds past its set-up, and everything of the Pool, is
// touched only on the pool's executor (that thread, or a strand of the
// workers when no thread could be started): libcurl's callbacks run inside
// the multi calls made there. A request's coroutine talks to its transfer through
// `await_event`, whose completion is posted to the coroutine's own executor,
// so no sink code ever runs on the pool's executor or inside a libcurl
// callback. The one exception is no sink's: the end of a whole answer while
// no other transfer runs resumes a caller of the runtime's workers on the
// pool's thread, once the multi call in hand returned (client.cpp).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <curl/curl.h>

#include "halyn/core/runtime_io_thread.hpp"
#include "halyn/http/client.hpp"
#include "trusted_roots.hpp"

namespace halyn_http::detail {

using PoolExecutor = boost::asio::any_io_executor;
using Clock = std::chrono::steady_clock;

// What a request's coroutine learns from one wait on its transfer: all that
// came since the last wait, in this order: the head of a streamed answer,
// the bytes of its body, the end. A small answer that arrived at once so
// takes one hand-over to its coroutine, not one for each.
struct TransferEvent {
  bool has_head = false;  // the head of a streamed answer
  bool ended = false;
  HttpResponse head;  // with `has_head`, and at the end of a buffered transfer (its body in it)
  std::string chunk;  // bytes of a streamed body, maybe none
  std::string redirect_url;  // at the end of a redirect that is to be followed
  halyn_core::Result<void, HttpError> result;  // at the end
  // At a failed end: the transfer ran on a reused connection and no byte of
  // the answer came, and whether any of the request was written.
  bool stale_connection = false;
  bool request_written = true;
};

class Pool;

struct Transfer : std::enable_shared_from_this<Transfer> {
  Transfer(std::shared_ptr<Pool> pool, const PoolExecutor& executor);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Set up before the transfer starts, read-only afterwards.
  std::shared_ptr<Pool> pool;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::string body;
  std::string shown_url;  // redacted, for texts
  HttpDeadlines deadlines;
  Clock::time_point started{};  // of the whole request, redirects included
  std::optional<std::uint64_t> cap;
  bool streaming = false;
  bool head_only = false;  // a HEAD request: a Content-Length tells of a body not sent
  bool follow_redirects = false;
  // The request carries a secret: libcurl's blocks written while it runs
  // are overwritten when freed (curl_library.hpp).
  bool holds_secret = false;
  std::size_t buffer_limit = 0;

  // Pool executor only from here on.
  enum class Phase { connecting, waiting, receiving } phase = Phase::connecting;
  Clock::time_point phase_started{};
  Clock::time_point last_activity{};
  boost::asio::steady_timer deadline;
  bool in_multi = false;
  bool counted_secret = false;  // in the pool's count of running secret transfers
  bool finished = false;
  std::atomic<bool> done{false};  // `finished`, readable anywhere
  std::optional<HttpError> failure;  // why it ended, once it ended badly
  HttpResponse head;
  bool head_complete = false;
  bool answer_begun = false;  // a byte of the answer (a head line) came
  bool reused_connection = false;  // known once finished
  bool request_written = true;  // known once finished
  bool head_taken = false;
  bool redirecting = false;  // a redirect about to be followed: its body is dropped
  std::string redirect_url;
  std::string buffer;
  std::uint64_t received = 0;
  bool paused = false;
  std::string spare;  // a drained chunk's buffer, lent back for the next one
  bool started_once = false;
  std::move_only_function<void(TransferEvent)> waiter;
  bool waiter_whole = false;
  bool delivery_due = false;  // the waiter is told once the multi call in hand returned
  char error_text[CURL_ERROR_SIZE] = {};
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  // Runs on `thread`, or on a strand of `workers` when it is null.
  Pool(const HttpClientOptions& options, std::shared_ptr<const TrustedRoots> roots,
       std::shared_ptr<halyn_core::IoThread> thread, boost::asio::any_io_executor workers);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  const PoolExecutor& executor() const { return executor_; }
  // The thread of its own it runs on, if any.
  const std::shared_ptr<halyn_core::IoThread>& thread() const { return thread_; }
  const HttpClientOptions& options() const { return options_; }
  // What its connections trust when the options name no CA bundle.
  const TrustedRoots& roots() const { return *roots_; }
  // No transfer runs. Pool executor only.
  bool idle() const { return running_.empty(); }

  // Completes `handler` (posted to its own executor) once the transfer has
  // something for a coroutine that wants its whole body (`whole`) or its
  // pieces, starting it first if it has not started. `spare` lends a buffer
  // for the next chunk. Pool executor only.
  void await_event(const std::shared_ptr<Transfer>& transfer, bool whole, std::string spare,
                   std::move_only_function<void(TransferEvent)> handler);
  // Ends a transfer that has not ended, with `cancelled`. Pool executor only.
  void cancel(Transfer& transfer);
  // Ends every transfer and lets the connections go. Pool executor only.
  void shut_down();

  // For libcurl's callbacks. `on_head_line` answers false to end the
  // transfer (its failure set).
  bool on_head_line(Transfer& transfer, std::string_view line);
  std::size_t on_body(Transfer& transfer, const char* data, std::size_t size);
  void on_connected(Transfer& transfer);
  // libcurl's socket opening and closing, for every transfer of the pool
  // (`self` is the pool): the sockets opened here stay known to the reactor
  // from their opening to their closing (below).
  static curl_socket_t open_socket(void* self, curlsocktype purpose, struct curl_sockaddr* address);
  static int close_socket(void* self, curl_socket_t fd);

 private:
  struct Socket;
  static int socket_callback(CURL* easy, curl_socket_t fd, int what, void* self, void* socket);
  static int timer_callback(CURLM* multi, long timeout_ms, void* self);

  void start(const std::shared_ptr<Transfer>& transfer);
  void watch(const std::shared_ptr<Socket>& socket, bool read);
  void act(curl_socket_t fd, int events);
  void collect_finished();
  void finish(Transfer& transfer, CURLcode code);
  void end_early(Transfer& transfer, HttpError error);
  void conclude(Transfer& transfer);
  void arm_deadline(const std::shared_ptr<Transfer>& transfer);
  void check_deadline(const std::shared_ptr<Transfer>& transfer);
  // Tells the waiter of `transfer`, if any, what came, once the multi call
  // in hand returned (never inside a libcurl callback).
  void notify(Transfer& transfer);
  // Hands what came to `handler` when anything did, and lets a paused
  // transfer go on; false, `handler` untouched, when nothing came.
  bool deliver(Transfer& transfer, bool whole, std::move_only_function<void(TransferEvent)>& handler);
  std::optional<TransferEvent> ready_event(Transfer& transfer, bool whole);
  // The error of a transfer that libcurl ended with `code`, with the causes
  // libcurl gives.
  HttpError error_of(Transfer& transfer, CURLcode code);
  HttpError classified_error(Transfer& transfer, CURLcode code);

  std::shared_ptr<halyn_core::IoThread> thread_;  // first: goes last
  HttpClientOptions options_;
  std::shared_ptr<const TrustedRoots> roots_;
  PoolExecutor executor_;
  CURLM* multi_ = nullptr;
  boost::asio::steady_timer timer_;
  std::uint64_t timer_generation_ = 0;
  std::unordered_map<curl_socket_t, std::shared_ptr<Socket>> sockets_;
  // The sockets `open_socket` opened and libcurl has not closed yet. Such a
  // socket stays registered with the reactor while its connection waits
  // idle for the next request, so that a request on a kept connection
  // registers nothing anew (libcurl's removal of a socket only stops its
  // watch); `close_socket` lets it go. Others (a resolver's) are let go at
  // their removal, before libcurl closes them on its own.
  std::unordered_set<curl_socket_t> opened_;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> running_;
  std::size_t secret_transfers_ = 0;  // running transfers that hold a secret
  bool shut_ = false;
};

}  // namespace halyn_http::detail
