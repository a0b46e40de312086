#include "halyn/testing/test_daemon.hpp"

#include <filesystem>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <future>

#include <gtest/gtest.h>

#include "halyn/testing/fake_http.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using halyn_testing::TestDaemon;
using json = halyn_core::json::Json;

// A bare WebSocket client connected to the daemon.
struct Client {
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};

  explicit Client(const TestDaemon& daemon) {
    ws.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), daemon.port()));
    ws.handshake("127.0.0.1:" + std::to_string(daemon.port()), "/");
    ws.text(true);
  }

  void send(const std::string& text) { ws.write(asio::buffer(text)); }

  json receive() {
    beast::flat_buffer buffer;
    ws.read(buffer);
    return json::parse(beast::buffers_to_string(buffer.data()));
  }
};

TEST(TestDaemon, AnswersTheHandshakeAsConfiguredAndRecordsItVerbatim) {
  TestDaemon daemon;
  json config = daemon.configure({{"handshake", {{"server_version", "9.9.9"}}}});
  EXPECT_EQ(config["handshake"]["server_version"], "9.9.9");
  EXPECT_EQ(daemon.connections(), json::array());

  Client client(daemon);
  const std::string handshake =
      R"({"id":2,"jsonrpc":"2.0","method":"server.handshake","params":{"client_version":"0.57.1-nightly.20261009","protocol_version":3,"required_capabilities":[]}})";
  client.send(handshake);
  json reply = client.receive();

  EXPECT_EQ(reply["id"], 2);
  EXPECT_EQ(reply["result"]["protocol_version"], 3);
  EXPECT_EQ(reply["result"]["server_version"], "9.9.9");
  EXPECT_EQ(daemon.received_texts(), std::vector<std::string>{handshake});
}

TEST(TestDaemon, PushedRequestReturnsTheClientsReply) {
  TestDaemon daemon(halyn_testing::DaemonOptions{.script = {{"m", {{"result", 1}}}}});
  Client client(daemon);
  client.send(R"({"id":3,"jsonrpc":"2.0","method":"m"})");
  EXPECT_EQ(client.receive()["result"], 1);

  auto pushed = std::async(std::launch::async,
                           [&] { return daemon.push_request("tools.execute", json{{"a", 1}}, "req-1"); });
  json request = client.receive();
  EXPECT_EQ(request["method"], "tools.execute");
  EXPECT_EQ(request["id"], "req-1");
  client.send(json{{"jsonrpc", "2.0"}, {"id", request["id"]}, {"result", "done"}}.dump());
  EXPECT_EQ(pushed.get()["result"], "done");
}

TEST(TestDaemon, RefusedControlRequestThrowsWithStatus) {
  TestDaemon daemon;
  try {
    daemon.script({{"m", {{"bogus", true}}}});
    FAIL() << "the daemon accepted an unknown reply key";
  } catch (const halyn_testing::ControlError& e) {
    EXPECT_EQ(e.status(), 400);
  }
}

TEST(TestDaemon, ClosedPortRefusesConnections) {
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), halyn_testing::closed_port()), ec);
  EXPECT_EQ(ec, asio::error::connection_refused);
}

// On a loaded machine a server's start can take far longer than usual (here
// longer than the 30 s the fixtures once allowed any server): the handle waits
// for it, up to its start limit, instead of failing the test.
TEST(TestServers, AServerSlowerToStartThanAQuietMachineAllowsIsWaitedFor) {
  const auto support = std::filesystem::path(HALYN_SOURCE_DIR) / "tests" / "support";
  halyn_testing::FakeHttp server({.script = (support / "slow_start.py").string(),
                                  .extra_args = {"31", (support / "fake_http.py").string()}});
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
