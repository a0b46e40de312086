#include <utility>

#include <boost/asio/ssl.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "web_socket_link.hpp"

namespace halyn_daemon_client::detail {
namespace {

using TlsStream = websocket::stream<WriteGate<beast::ssl_stream<beast::tcp_stream>>>;

net::ssl::context& tls_context() {
  static net::ssl::context context = [] {
    net::ssl::context ctx(net::ssl::context::tls_client);
    ctx.set_default_verify_paths();
    ctx.set_verify_mode(net::ssl::verify_peer);
    return ctx;
  }();
  return context;
}

}  // namespace

net::awaitable<OpenedLink> open_tls_link(std::shared_ptr<halyn_core::IoThread> thread, halyn_proto::WsUrl target,
                                         std::string url) {
  const net::any_io_executor executor = thread->executor();
  const auto deadline = std::chrono::steady_clock::now() + halyn_proto::connect_deadline();
  auto link = std::make_shared<WebSocketLink<TlsStream>>(thread, TlsStream(executor, tls_context()));
  TlsStream& ws = link->stream();
  auto& socket = beast::get_lowest_layer(ws);
  boost::system::error_code ec = co_await connect_socket(executor, socket, target, deadline);
  if (ec) co_return std::unexpected(connect_failure(ec, url, deadline));

  auto& tls = ws.next_layer().next_layer();
  if (!SSL_set_tlsext_host_name(tls.native_handle(), target.host.c_str())) {
    co_return halyn_core::fail(LinkErrc::connect_failed, url, "cannot set the TLS server name");
  }
  tls.set_verify_callback(net::ssl::host_name_verification(target.host));
  co_await tls.async_handshake(net::ssl::stream_base::client, net::redirect_error(net::use_awaitable, ec));
  if (ec) co_return std::unexpected(connect_failure(ec, url, deadline));

  co_await ws.async_handshake(host_header(target), target.target, net::redirect_error(net::use_awaitable, ec));
  if (ec) co_return std::unexpected(connect_failure(ec, url, deadline));
  socket.expires_never();
  co_return std::shared_ptr<Link>(std::move(link));
}

}  // namespace halyn_daemon_client::detail
