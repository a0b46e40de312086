// The Link over a Beast WebSocket stream, plain or TLS, and the steps that
// open one. Only the two files that instantiate it include this header.
#pragma once

#include <utility>

#include <chrono>
#include <optional>
#include <type_traits>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "halyn/core/log.hpp"
#include "halyn/proto/daemon.hpp"
#include "link.hpp"
#include "text_frame.hpp"
#include "write_gate.hpp"

namespace halyn_daemon_client::detail {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// Limits longer than this mean "no limit" for the socket's own timer.
inline constexpr auto kUnlimited = std::chrono::hours(24 * 365 * 100);
// What one read of the receive loop takes at most; a longer message takes
// several, so that its announced size is checked before it is buffered.
inline constexpr std::size_t kReadChunk = 64 * 1024;

template <class Stream>
class WebSocketLink final : public Link {
 public:
  WebSocketLink(std::shared_ptr<halyn_core::IoThread> thread, Stream stream)
      : Link(std::move(thread)), ws_(std::move(stream)) {
    ws_.text(true);
    // The receive loop enforces `kFrameLimit` itself, so that it can say how
    // long the refused frame was.
    ws_.read_message_max(0);
  }

  Stream& stream() { return ws_; }

  net::awaitable<boost::system::error_code> write_raw(std::string text) override {
    co_return co_await net::co_spawn(executor_, write_on_thread(shared(), std::move(text)), net::use_awaitable);
  }

  net::awaitable<Incoming> read_one(halyn_proto::ReadTimeout limit) override {
    co_return co_await net::co_spawn(executor_, read_on_thread(shared(), limit), net::use_awaitable);
  }

  void start(std::shared_ptr<ClientShared> shared, std::string url) override {
    auto loop = receive_loop(this->shared(), std::move(shared), std::move(url));
    net::co_spawn(executor_, std::move(loop), net::detached);
  }

  void send(std::string text, Sent sent) override {
    std::unique_lock lock(out_mutex_);
    append_text_frame(queued_, text, masks_.next());
    queued_sent_.push_back(std::move(sent));
    if (std::exchange(writing_, true)) return;
    if constexpr (kWritesNow) {
      // With the link idle, this caller writes what it queued (and what
      // others queue meanwhile) itself, instead of waking the link's thread;
      // whatever the socket does not take at once goes on there.
      while (write_now(lock)) {
        if (queued_.empty()) {
          writing_ = false;
          return;
        }
      }
    }
    lock.unlock();
    net::dispatch(executor_, [self = shared()] { self->write_queued(); });
  }

  void abort() override {
    aborted_.store(true, std::memory_order_release);
    calls_->close({});
    net::dispatch(executor_, [self = shared()] { self->close_socket(); });
  }

 private:
  // Only a plain socket can take bytes from any thread without a stream
  // object's state in between.
  static constexpr bool kWritesNow = std::is_same_v<typename Stream::next_layer_type, WriteGate<beast::tcp_stream>>;

  std::shared_ptr<WebSocketLink> shared() { return std::static_pointer_cast<WebSocketLink>(shared_from_this()); }

  // On the link's thread.
  void close_socket() {
    ws_.next_layer().seal();
    beast::get_lowest_layer(ws_).close();
  }

  // With `lock` held and the batch owned: one attempt to write the queue on
  // the calling thread. True when all of it left (the frames learned the
  // outcome, `lock` is held again); false when some is queued again for the
  // link's thread.
  bool write_now(std::unique_lock<std::mutex>& lock) {
    batch_.swap(queued_);
    batch_sent_.swap(queued_sent_);
    lock.unlock();
    boost::system::error_code ec;
    const std::optional<std::size_t> left = ws_.next_layer().write_now(net::buffer(batch_), ec);
    if (left && (*left == 0 || ec)) {
      for (auto& sent : batch_sent_) {
        if (sent) sent(ec);
      }
      batch_sent_.clear();
      batch_.clear();
      lock.lock();
      return true;
    }
    // The rest comes before what was queued meanwhile.
    batch_.erase(0, batch_.size() - left.value_or(batch_.size()));
    lock.lock();
    batch_.append(queued_);
    queued_.swap(batch_);
    batch_.clear();
    for (auto& sent : queued_sent_) batch_sent_.push_back(std::move(sent));
    queued_sent_.swap(batch_sent_);
    batch_sent_.clear();
    return false;
  }

  // On the link's thread: everything queued so far leaves in one write, and
  // every frame of it learns the one outcome.
  void write_queued() {
    {
      std::lock_guard lock(out_mutex_);
      if (queued_.empty()) {
        writing_ = false;
        return;
      }
      batch_.swap(queued_);
      batch_sent_.swap(queued_sent_);
    }
    ws_.next_layer().write_batch(net::buffer(batch_), [self = shared()](boost::system::error_code ec) {
      for (auto& sent : self->batch_sent_) {
        if (sent) sent(ec);
      }
      self->batch_sent_.clear();
      self->batch_.clear();
      self->write_queued();
    });
  }

  // Set-up steps run on the link's thread like everything else on the socket.
  static net::awaitable<boost::system::error_code> write_on_thread(std::shared_ptr<WebSocketLink> self,
                                                                   std::string text) {
    boost::system::error_code ec;
    co_await self->ws_.async_write(net::buffer(text), net::redirect_error(net::use_awaitable, ec));
    co_return ec;
  }

  static net::awaitable<Incoming> read_on_thread(std::shared_ptr<WebSocketLink> self,
                                                 halyn_proto::ReadTimeout limit) {
    auto& socket = beast::get_lowest_layer(self->ws_);
    if (limit < kUnlimited) socket.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit));
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    co_await self->ws_.async_read(buffer, net::redirect_error(net::use_awaitable, ec));
    socket.expires_never();
    Incoming incoming;
    if (!ec) {
      incoming.kind = self->ws_.got_text() ? Incoming::Kind::text : Incoming::Kind::binary;
      incoming.text = beast::buffers_to_string(buffer.data());
    } else if (ec == beast::error::timeout) {
      incoming.kind = Incoming::Kind::timed_out;
    } else if (ec == websocket::error::closed || ec == net::error::eof) {
      incoming.kind = Incoming::Kind::closed;
    } else {
      incoming.error = ec.message();
    }
    co_return incoming;
  }

  static net::awaitable<void> receive_loop(std::shared_ptr<WebSocketLink> self, std::shared_ptr<ClientShared> shared,
                                           std::string url) {
    namespace log = halyn_core::log;
    beast::flat_buffer buffer;
    std::string fault;
    for (;;) {
      boost::system::error_code ec;
      co_await self->ws_.async_read_some(buffer, kReadChunk, net::redirect_error(net::use_awaitable, ec));
      if (self->aborted_.load(std::memory_order_acquire)) break;
      if (ec == websocket::error::closed) {
        log::info(kLogTarget, "daemon closed connection", {{"url", url}});
        break;
      }
      if (ec) {
        log::warn(kLogTarget, "recv loop read error; closing", {{"url", url}, {"error", ec.message()}});
        break;
      }
      if (!self->ws_.is_message_done()) {
        const std::uint64_t announced = buffer.size() + self->ws_.read_size_hint(1);
        if (announced <= kFrameLimit) continue;
        fault = halyn_core::make_error(LinkErrc::frame_too_large, announced, kFrameLimit).message;
        log::warn(kLogTarget, "recv loop read error; closing", {{"url", url}, {"error", fault}});
        self->close_socket();
        break;
      }
      if (!self->ws_.got_text()) {
        log::debug(kLogTarget, "skipping binary frame", {{"len", buffer.size()}});
        buffer.clear();
        continue;
      }
      std::string text = beast::buffers_to_string(buffer.data());
      buffer.clear();
      self->route(*shared, std::move(text));
    }
    self->end_receive(url, std::move(fault));
  }

  Stream ws_;
  std::mutex out_mutex_;
  std::string queued_;              // framed, under `out_mutex_`
  std::vector<Sent> queued_sent_;   // one per frame of `queued_`, under `out_mutex_`
  FrameMasks masks_;                // under `out_mutex_`
  bool writing_ = false;            // under `out_mutex_`: a writer owns the batch and the socket's writes
  std::string batch_;               // the writer's
  std::vector<Sent> batch_sent_;    // the writer's
};

// The host header names an IPv6 literal in brackets.
std::string host_header(const halyn_proto::WsUrl& target);

// Resolves `target` and opens the TCP connection of `socket` by `deadline`.
net::awaitable<boost::system::error_code> connect_socket(net::any_io_executor executor, beast::tcp_stream& socket,
                                                         const halyn_proto::WsUrl& target,
                                                         std::chrono::steady_clock::time_point deadline);

// The failure of an opening step: the connect time-out once the deadline has
// passed, else the step's own error.
LinkError connect_failure(const boost::system::error_code& ec, const std::string& url,
                          std::chrono::steady_clock::time_point deadline);

using OpenedLink = std::expected<std::shared_ptr<Link>, LinkError>;

// The opening of each kind of stream, each instantiated in a file of its own.
net::awaitable<OpenedLink> open_plain_link(std::shared_ptr<halyn_core::IoThread> thread, halyn_proto::WsUrl target,
                                           std::string url);
net::awaitable<OpenedLink> open_tls_link(std::shared_ptr<halyn_core::IoThread> thread, halyn_proto::WsUrl target,
                                         std::string url);

}  // namespace halyn_daemon_client::detail
