#include <utility>

#include "link.hpp"

#include <chrono>
#include <deque>
#include <functional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "halyn/core/log.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/proto/daemon.hpp"
#include "halyn/proto/frame.hpp"

namespace halyn_daemon_client::detail {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace log = halyn_core::log;
using net::use_awaitable;
using tcp = net::ip::tcp;
using Strand = net::strand<net::any_io_executor>;
using PlainStream = websocket::stream<beast::tcp_stream>;
using TlsStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Limits longer than this mean "no limit" for the socket's own timer.
constexpr auto UNLIMITED = std::chrono::hours(24 * 365 * 100);

net::ssl::context& tls_context() {
  static net::ssl::context context = [] {
    net::ssl::context ctx(net::ssl::context::tls_client);
    ctx.set_default_verify_paths();
    ctx.set_verify_mode(net::ssl::verify_peer);
    return ctx;
  }();
  return context;
}

// The JSON-RPC error the daemon gets for a failed request of its own.
halyn_proto::DaemonRpcError answer_for(const ServerRequestError& error) {
  switch (error.kind) {
    case ServerRequestErrc::no_handler: return {halyn_proto::kMethodNotFound, error.message, std::nullopt};
    case ServerRequestErrc::terminal: return {halyn_proto::kServerError, error.message, Json{{"terminal", true}}};
    case ServerRequestErrc::failed: break;
  }
  return {halyn_proto::kServerError, error.message, std::nullopt};
}

// Answers a daemon-to-client request; the receive loop does not wait for it.
net::awaitable<void> answer_request(std::shared_ptr<const RequestHandler> handler, Json id, Json params,
                                    std::shared_ptr<Link> link) {
  auto outcome = co_await (*handler)(std::move(params));
  auto reply = outcome ? halyn_proto::write_result_reply(id, *outcome)
                       : halyn_proto::write_error_reply(id, answer_for(outcome.error()));
  // A reply that cannot be written or sent is dropped: the daemon sees the
  // connection end, or nothing.
  if (reply) co_await link->send(std::move(*reply));
}

template <class Stream>
class WebSocketLink final : public Link {
 public:
  WebSocketLink(Strand strand, Stream stream) : strand_(std::move(strand)), ws_(std::move(stream)) {
    ws_.text(true);
  }

  Stream& stream() { return ws_; }

  net::awaitable<boost::system::error_code> write_raw(std::string text) override {
    co_return co_await net::co_spawn(strand_, write_on_strand(shared(), std::move(text)), use_awaitable);
  }

  net::awaitable<Incoming> read_one(halyn_proto::ReadTimeout limit) override {
    co_return co_await net::co_spawn(strand_, read_on_strand(shared(), limit), use_awaitable);
  }

  void start(std::shared_ptr<ClientShared> shared, std::string url) override {
    net::co_spawn(strand_, receive_loop(this->shared(), std::move(shared), std::move(url)), net::detached);
  }

  net::awaitable<boost::system::error_code> send(std::string text) override {
    boost::system::error_code ec;
    co_await async_send(std::move(text), net::redirect_error(use_awaitable, ec));
    co_return ec;
  }

  void abort() override {
    aborted_.store(true);
    net::dispatch(strand_, [self = shared()] { beast::get_lowest_layer(self->ws_).close(); });
  }

 private:
  struct Outgoing {
    std::string text;
    std::move_only_function<void(boost::system::error_code)> done;
  };

  std::shared_ptr<WebSocketLink> shared() {
    return std::static_pointer_cast<WebSocketLink>(shared_from_this());
  }

  template <class Token>
  auto async_send(std::string text, Token&& token) {
    return net::async_initiate<Token, void(boost::system::error_code)>(
        [self = shared()](auto handler, std::string text) {
          auto target = net::get_associated_executor(handler, self->strand_);
          // Continuations rather than posts: the frame and its completion stay
          // on the runtime thread at hand instead of waking another one.
          Outgoing item{std::move(text), [handler = std::move(handler), target](boost::system::error_code ec) mutable {
                          net::defer(target, [handler = std::move(handler), ec]() mutable { handler(ec); });
                        }};
          net::defer(self->strand_, [self, item = std::move(item)]() mutable {
            self->outgoing_.push_back(std::move(item));
            if (self->outgoing_.size() == 1) self->write_front();
          });
        },
        token, std::move(text));
  }

  // On the strand; the front item is the one being written.
  void write_front() {
    ws_.async_write(net::buffer(outgoing_.front().text),
                    [self = shared()](boost::system::error_code ec, std::size_t) {
                      auto done = std::move(self->outgoing_.front().done);
                      self->outgoing_.pop_front();
                      done(ec);
                      if (!self->outgoing_.empty()) self->write_front();
                    });
  }

  // Set-up steps run on the strand like everything else on the socket.
  static net::awaitable<boost::system::error_code> write_on_strand(std::shared_ptr<WebSocketLink> self,
                                                                   std::string text) {
    boost::system::error_code ec;
    co_await self->ws_.async_write(net::buffer(text), net::redirect_error(use_awaitable, ec));
    co_return ec;
  }

  static net::awaitable<Incoming> read_on_strand(std::shared_ptr<WebSocketLink> self,
                                                 halyn_proto::ReadTimeout limit) {
    auto& socket = beast::get_lowest_layer(self->ws_);
    if (limit < UNLIMITED) socket.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit));
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    co_await self->ws_.async_read(buffer, net::redirect_error(use_awaitable, ec));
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
    beast::flat_buffer buffer;
    for (;;) {
      boost::system::error_code ec;
      const std::size_t length = co_await self->ws_.async_read(buffer, net::redirect_error(use_awaitable, ec));
      if (self->aborted_.load()) break;
      if (ec == websocket::error::closed) {
        log::info(LOG_TARGET, "daemon closed connection", {{"url", url}});
        break;
      }
      if (ec) {
        log::warn(LOG_TARGET, "recv loop read error; closing", {{"url", url}, {"error", ec.message()}});
        break;
      }
      if (!self->ws_.got_text()) {
        log::debug(LOG_TARGET, "skipping binary frame", {{"len", length}});
        buffer.clear();
        continue;
      }
      std::string text = beast::buffers_to_string(buffer.data());
      buffer.clear();
      co_await self->route(*shared, text);
    }
    self->end_receive(*shared, url);
  }

  Strand strand_;
  Stream ws_;
  std::deque<Outgoing> outgoing_;  // on the strand only
};

// The host header names an IPv6 literal in brackets.
std::string host_header(const halyn_proto::WsUrl& target) {
  const bool ipv6 = target.host.find(':') != std::string::npos;
  return (ipv6 ? "[" + target.host + "]" : target.host) + ":" + target.port;
}

template <class Stream>
net::awaitable<std::expected<std::shared_ptr<Link>, LinkError>> open_on_strand(Strand strand,
                                                                               halyn_proto::WsUrl target,
                                                                               std::string url) {
  using Clock = std::chrono::steady_clock;
  const auto limit = halyn_proto::connect_deadline();
  const auto deadline = Clock::now() + limit;
  auto failed = [&](const boost::system::error_code& ec) {
    if (ec == beast::error::timeout || Clock::now() >= deadline) {
      return halyn_core::fail(LinkErrc::connect_timeout, url, limit.count());
    }
    return halyn_core::fail(LinkErrc::connect_failed, url, ec.message());
  };

  boost::system::error_code ec;
  // Name resolution has no deadline of its own: a timer cancels it.
  auto resolver = std::make_shared<tcp::resolver>(strand);
  net::steady_timer resolve_guard(strand);
  resolve_guard.expires_at(deadline);
  resolve_guard.async_wait([weak = std::weak_ptr<tcp::resolver>(resolver)](const boost::system::error_code& wait_ec) {
    if (auto resolver = weak.lock(); resolver && !wait_ec) resolver->cancel();
  });
  auto endpoints = co_await resolver->async_resolve(target.host, target.port, net::redirect_error(use_awaitable, ec));
  resolve_guard.cancel();
  if (ec) co_return failed(ec);

  std::shared_ptr<WebSocketLink<Stream>> link;
  if constexpr (std::is_same_v<Stream, TlsStream>) {
    link = std::make_shared<WebSocketLink<Stream>>(strand, Stream(strand, tls_context()));
  } else {
    link = std::make_shared<WebSocketLink<Stream>>(strand, Stream(strand));
  }
  Stream& ws = link->stream();
  auto& socket = beast::get_lowest_layer(ws);
  socket.expires_at(deadline);
  co_await socket.async_connect(endpoints, net::redirect_error(use_awaitable, ec));
  if (ec) co_return failed(ec);

  if constexpr (std::is_same_v<Stream, TlsStream>) {
    auto& tls = ws.next_layer();
    if (!SSL_set_tlsext_host_name(tls.native_handle(), target.host.c_str())) {
      co_return halyn_core::fail(LinkErrc::connect_failed, url, "cannot set the TLS server name");
    }
    tls.set_verify_callback(net::ssl::host_name_verification(target.host));
    co_await tls.async_handshake(net::ssl::stream_base::client, net::redirect_error(use_awaitable, ec));
    if (ec) co_return failed(ec);
  }

  co_await ws.async_handshake(host_header(target), target.target, net::redirect_error(use_awaitable, ec));
  if (ec) co_return failed(ec);
  socket.expires_never();
  co_return std::shared_ptr<Link>(std::move(link));
}

}  // namespace

void ClientShared::drop_pending() {
  decltype(pending) dropped;
  {
    std::lock_guard lock(pending_mutex);
    dropped.swap(pending);
  }
}

net::awaitable<void> Link::route(ClientShared& shared, const std::string& text) {
  auto parsed = halyn_proto::parse_incoming_frame(text);
  if (!parsed) {
    log::warn(LOG_TARGET, "parse incoming frame failed", {{"error", parsed.error().message}});
    co_return;
  }
  halyn_proto::IncomingFrame& frame = *parsed;

  if (!frame.method) {
    auto id = halyn_proto::response_id(frame);
    if (!id) {
      log::warn(LOG_TARGET, "response with non-numeric id; ignoring");
      co_return;
    }
    std::optional<ReplySender> waiter;
    {
      std::lock_guard lock(shared.pending_mutex);
      // An aborted link must not answer the waiters of the connection after it.
      if (aborted_.load()) co_return;
      if (auto node = shared.pending.extract(*id)) waiter.emplace(std::move(node.mapped()));
    }
    if (!waiter) {
      log::debug(LOG_TARGET, "no pending request for response (likely timed out)", {{"id", *id}});
      co_return;
    }
    waiter->send(halyn_proto::response_reply(frame));
    co_return;
  }

  const std::string& method = *frame.method;
  Json params = frame.params ? std::move(*frame.params) : Json();

  if (frame.id) {
    std::shared_ptr<const RequestHandler> handler;
    {
      std::lock_guard lock(shared.handlers_mutex);
      if (auto it = shared.request_handlers.find(method); it != shared.request_handlers.end()) handler = it->second;
    }
    if (handler) {
      net::co_spawn(halyn_core::runtime().executor(),
                    answer_request(std::move(handler), std::move(*frame.id), std::move(params), shared_from_this()),
                    net::detached);
      co_return;
    }
    auto reply =
        halyn_proto::write_error_reply(*frame.id, answer_for(halyn_core::make_error(ServerRequestErrc::no_handler, method)));
    if (reply) co_await send(std::move(*reply));
    co_return;
  }

  if (method == "infer.progress") {
    // Restarts the idle timer of the call it names; nothing else.
    const Json* id = params.is_object() && params.contains("id") ? &params["id"] : nullptr;
    if (auto call = id ? halyn_proto::as_unsigned(*id) : std::nullopt) {
      std::lock_guard lock(shared.pings_mutex);
      if (auto it = shared.pings.find(*call); it != shared.pings.end()) it->second.ping();
    }
    co_return;
  }

  std::shared_ptr<const NotificationHandler> handler;
  {
    std::lock_guard lock(shared.handlers_mutex);
    if (auto it = shared.notification_handlers.find(method); it != shared.notification_handlers.end()) {
      handler = it->second;
    }
  }
  if (!handler) {
    log::debug(LOG_TARGET, "no notification handler registered; dropping", {{"method", method}});
    co_return;
  }
  // A failing handler must not end the loop: the next frame is still read.
  try {
    (*handler)(params);
  } catch (const std::exception& e) {
    log::error(LOG_TARGET, "notification handler panicked; recv loop continues",
               {{"method", method}, {"panic", e.what()}});
  } catch (...) {
    log::error(LOG_TARGET, "notification handler panicked; recv loop continues",
               {{"method", method}, {"panic", "<non-string panic payload>"}});
  }
}

void Link::end_receive(ClientShared& shared, const std::string& url) {
  decltype(shared.pending) dropped;
  {
    std::lock_guard lock(shared.pending_mutex);
    if (!aborted_.load()) dropped.swap(shared.pending);
  }
  if (!dropped.empty()) {
    log::warn(LOG_TARGET, "recv loop ended with pending requests; dropping waiters",
              {{"url", url}, {"count", dropped.size()}});
  }
  dropped.clear();
  finished_.store(true, std::memory_order_release);
}

net::awaitable<std::expected<std::shared_ptr<Link>, LinkError>> open_link(std::string url) {
  auto target = halyn_proto::parse_ws_url(url);
  if (!target) co_return halyn_core::fail(LinkErrc::connect_failed, url, target.error().message);
  Strand strand = net::make_strand(halyn_core::runtime().executor());
  if (target->secure) {
    co_return co_await net::co_spawn(strand, open_on_strand<TlsStream>(strand, std::move(*target), std::move(url)),
                                     use_awaitable);
  }
  co_return co_await net::co_spawn(strand, open_on_strand<PlainStream>(strand, std::move(*target), std::move(url)),
                                   use_awaitable);
}

}  // namespace halyn_daemon_client::detail
