// One WebSocket connection to the daemon, and the state every connection of
// a client shares.
//
// A Link is opened and authenticated by the client with `write_raw` and
// `read_one` (nothing else reads or writes yet), then `start` runs its
// receive loop, after which frames go out through `send` only. All socket
// work happens on the link's own strand of the process-wide runtime.
#pragma once

#include <utility>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "call_slot.hpp"
#include "halyn/daemon_client/daemon_client.hpp"
#include "halyn/daemon_client/error.hpp"
#include "halyn/proto/read_timeout.hpp"

namespace halyn_daemon_client::detail {

inline constexpr std::string_view LOG_TARGET = "halyn_daemon_client::proxy";

// Per-client request state, created with the client and shared with the
// receive loop of each of its connections. Every mutex here is held only for
// one insert, lookup, removal or clear, never across a wait.
struct ClientShared {
  std::mutex pending_mutex;
  std::unordered_map<std::uint64_t, ReplySender> pending;
  std::mutex pings_mutex;
  std::unordered_map<std::uint64_t, PingSender> pings;
  std::mutex handlers_mutex;
  std::unordered_map<std::string, std::shared_ptr<const RequestHandler>> request_handlers;
  std::unordered_map<std::string, std::shared_ptr<const NotificationHandler>> notification_handlers;

  // Drops every waiter: each call in flight ends with its slot closed.
  void drop_pending();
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
  virtual ~Link() = default;

  // Set-up only: one text frame out, and the next message in within `limit`.
  virtual boost::asio::awaitable<boost::system::error_code> write_raw(std::string text) = 0;
  virtual boost::asio::awaitable<Incoming> read_one(halyn_proto::ReadTimeout limit) = 0;

  // Runs the receive loop until the connection ends.
  virtual void start(std::shared_ptr<ClientShared> shared, std::string url) = 0;

  // One text frame, queued behind the frames already being sent.
  virtual boost::asio::awaitable<boost::system::error_code> send(std::string text) = 0;

  // Stops the receive loop (without failing the client's waiters: the caller
  // does that) and closes the socket.
  virtual void abort() = 0;

  // The receive loop has ended and has dropped its waiters.
  bool finished() const { return finished_.load(std::memory_order_acquire); }

 protected:
  // Routes one text frame read by the receive loop.
  boost::asio::awaitable<void> route(ClientShared& shared, const std::string& text);
  // The receive loop's last step.
  void end_receive(ClientShared& shared, const std::string& url);

  std::atomic<bool> aborted_{false};
  std::atomic<bool> finished_{false};
};

// Opens the WebSocket of `url` ("wss" over TLS with the system's roots)
// within the connect deadline. Fails with the connect texts of `LinkErrc`.
boost::asio::awaitable<std::expected<std::shared_ptr<Link>, LinkError>> open_link(std::string url);

}  // namespace halyn_daemon_client::detail
