// One WebSocket connection to the daemon, and the state every connection of
// a client shares.
//
// A Link is opened and authenticated by the client with `write_raw` and
// `read_one` (nothing else reads or writes yet), then `start` runs its
// receive loop, after which frames go out through `send` only. Each link has
// a thread of its own (halyn/core/runtime_io_thread.hpp) that owns the
// socket, the receive loop, the write queue and the deadline sweep, so a
// socket event is handled where epoll returned it and a reply wakes only its
// waiter; the thread ends once the link is gone. A caller may write its frame
// itself when no write is under way, never at the same time as the thread.
// The calls waiting on a link are in its own table, so a link that ended can
// never answer the calls of the one after it.
#pragma once

#include <utility>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/defer.hpp>
#include <boost/system/error_code.hpp>

#include "halyn/core/runtime_io_thread.hpp"
#include "halyn/daemon_client/error.hpp"
#include "halyn/daemon_client/handlers.hpp"
#include "halyn/proto/read_timeout.hpp"
#include "pending_calls.hpp"

namespace halyn_daemon_client::detail {

inline constexpr std::string_view kLogTarget = "halyn_daemon_client::proxy";

// The largest message the receive loop reads; a longer one ends the link.
inline constexpr std::uint64_t kFrameLimit = 16 * 1024 * 1024;

// The handler tables of a client, shared with the receive loop of each of its
// connections. The mutex is held only for one lookup or replacement.
struct ClientShared {
  std::mutex handlers_mutex;
  std::unordered_map<std::string, std::shared_ptr<const RequestHandler>> request_handlers;
  std::unordered_map<std::string, std::shared_ptr<const NotificationHandler>> notification_handlers;
};

// One message read during set-up.
struct Incoming {
  enum class Kind { text, binary, closed, failed, timed_out };
  Kind kind = Kind::failed;
  std::string text;   // the text frame
  std::string error;  // the read error's text
};

class Link : public std::enable_shared_from_this<Link> {
 public:
  using Sent = std::move_only_function<void(boost::system::error_code)>;

  explicit Link(std::shared_ptr<halyn_core::IoThread> thread);
  // Lets the link's thread end once its last work is done.
  virtual ~Link();

  // Set-up only: one text frame out, and the next message in within `limit`.
  virtual boost::asio::awaitable<boost::system::error_code> write_raw(std::string text) = 0;
  virtual boost::asio::awaitable<Incoming> read_one(halyn_proto::ReadTimeout limit) = 0;

  // Runs the receive loop until the connection ends.
  virtual void start(std::shared_ptr<ClientShared> shared, std::string url) = 0;

  // Queues one text frame behind those already queued; frames queued while a
  // write is in flight leave together. `sent`, when given, learns how the
  // write ended, on the link's thread or on the caller's own.
  virtual void send(std::string text, Sent sent) = 0;

  // `send` that completes on the caller's own executor.
  template <class Token>
  auto async_send(std::string text, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [this](auto handler, std::string text) {
          auto target = boost::asio::get_associated_executor(handler, executor_);
          send(std::move(text), [handler = std::move(handler), target](boost::system::error_code ec) mutable {
            boost::asio::defer(target, [handler = std::move(handler), ec]() mutable { handler(ec); });
          });
        },
        token, std::move(text));
  }

  // Stops the receive loop, fails the calls still waiting with `closed`, and
  // closes the socket.
  virtual void abort() = 0;

  // The calls waiting for their reply on this connection.
  PendingCalls& calls() { return *calls_; }

  // The thread the link's socket work runs on.
  const std::shared_ptr<halyn_core::IoThread>& io_thread() const { return thread_; }

  // The receive loop has ended; its waiters fail.
  bool finished() const { return finished_.load(std::memory_order_acquire); }
  // Neither ended nor aborted: new calls may use it.
  bool usable() const { return !finished() && !aborted_.load(std::memory_order_acquire); }

 protected:
  // Routes one text frame read by the receive loop (on the link's thread).
  void route(ClientShared& shared, std::string text);
  // The receive loop's last step; `fault` says why the link broke, if it did.
  void end_receive(const std::string& url, std::string fault);

  // First: whatever is built on the thread's context goes before it.
  const std::shared_ptr<halyn_core::IoThread> thread_;
  const boost::asio::any_io_executor executor_;
  const std::shared_ptr<PendingCalls> calls_;
  std::atomic<bool> aborted_{false};
  std::atomic<bool> finished_{false};
};

// Opens the WebSocket of `url` ("wss" over TLS with the system's roots)
// within the connect deadline. Fails with the connect texts of `LinkErrc`.
boost::asio::awaitable<std::expected<std::shared_ptr<Link>, LinkError>> open_link(std::string url);

}  // namespace halyn_daemon_client::detail
