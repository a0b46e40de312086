#include <utility>

#include "web_socket_link.hpp"

namespace halyn_daemon_client::detail {

using PlainStream = websocket::stream<WriteGate<beast::tcp_stream>>;

net::awaitable<OpenedLink> open_plain_link(std::shared_ptr<halyn_core::IoThread> thread, halyn_proto::WsUrl target,
                                           std::string url) {
  const net::any_io_executor executor = thread->executor();
  const auto deadline = std::chrono::steady_clock::now() + halyn_proto::connect_deadline();
  auto link = std::make_shared<WebSocketLink<PlainStream>>(thread, PlainStream(executor));
  PlainStream& ws = link->stream();
  auto& socket = beast::get_lowest_layer(ws);
  boost::system::error_code ec = co_await connect_socket(executor, socket, target, deadline);
  if (ec) co_return std::unexpected(connect_failure(ec, url, deadline));
  co_await ws.async_handshake(host_header(target), target.target, net::redirect_error(net::use_awaitable, ec));
  if (ec) co_return std::unexpected(connect_failure(ec, url, deadline));
  socket.expires_never();
  co_return std::shared_ptr<Link>(std::move(link));
}

}  // namespace halyn_daemon_client::detail
