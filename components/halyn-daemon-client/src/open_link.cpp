#include <utility>

#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "halyn/core/runtime_io_thread.hpp"
#include "web_socket_link.hpp"

namespace halyn_daemon_client::detail {

using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

std::string host_header(const halyn_proto::WsUrl& target) {
  const bool ipv6 = target.host.find(':') != std::string::npos;
  return (ipv6 ? "[" + target.host + "]" : target.host) + ":" + target.port;
}

LinkError connect_failure(const boost::system::error_code& ec, const std::string& url, Clock::time_point deadline) {
  if (ec == beast::error::timeout || Clock::now() >= deadline) {
    return halyn_core::make_error(LinkErrc::connect_timeout, url, halyn_proto::connect_deadline().count());
  }
  return halyn_core::make_error(LinkErrc::connect_failed, url, ec.message());
}

net::awaitable<boost::system::error_code> connect_socket(net::any_io_executor executor, beast::tcp_stream& socket,
                                                         const halyn_proto::WsUrl& target,
                                                         Clock::time_point deadline) {
  boost::system::error_code ec;
  // Name resolution has no deadline of its own: a timer cancels it.
  auto resolver = std::make_shared<tcp::resolver>(executor);
  net::steady_timer resolve_guard(executor);
  resolve_guard.expires_at(deadline);
  resolve_guard.async_wait([weak = std::weak_ptr<tcp::resolver>(resolver)](const boost::system::error_code& wait_ec) {
    if (auto resolver = weak.lock(); resolver && !wait_ec) resolver->cancel();
  });
  auto endpoints =
      co_await resolver->async_resolve(target.host, target.port, net::redirect_error(net::use_awaitable, ec));
  resolve_guard.cancel();
  if (ec) co_return ec;
  socket.expires_at(deadline);
  co_await socket.async_connect(endpoints, net::redirect_error(net::use_awaitable, ec));
  // Frames queued together already leave in one write: holding a small one
  // back for an acknowledgement would only add a round trip.
  if (!ec) socket.socket().set_option(tcp::no_delay(true), ec);
  co_return ec;
}

net::awaitable<OpenedLink> open_link(std::string url) {
  auto target = halyn_proto::parse_ws_url(url);
  if (!target) co_return halyn_core::fail(LinkErrc::connect_failed, url, target.error().message);
  auto thread = halyn_core::IoThread::start("halyn-link");
  if (!thread) co_return halyn_core::fail(LinkErrc::connect_failed, url, thread.error().message);
  const net::any_io_executor executor = (*thread)->executor();
  auto opening = target->secure ? open_tls_link(*thread, std::move(*target), url)
                                : open_plain_link(*thread, std::move(*target), url);
  OpenedLink opened = co_await net::co_spawn(executor, std::move(opening), net::use_awaitable);
  // A link that was never built leaves nothing that would end its thread.
  if (!opened) (*thread)->release();
  co_return opened;
}

}  // namespace halyn_daemon_client::detail
