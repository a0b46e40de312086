// A daemon for the link benchmark that is never the bottleneck: it answers
// server.handshake and echoes every other request's params, one thread per
// connection, and keeps count of the CPU time its threads used.
//
// Given a number of tool calls, it serves "proposal.submit" as the executor
// of a proposal of that many host-tool actions would: it pushes that many
// "tools.execute" requests to the submitting connection, waits for every
// reply, and only then answers the submission with {"tool_calls": n}.
// Made with `EchoAnswer::receipt`, it answers a large request with its size
// alone, without reading its params, as a daemon answers a request that is
// large one way only (a generation over inline images).
#pragma once

#include <time.h>

#include <atomic>
#include <charconv>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <string>
#include <thread>

#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include "halyn/core/json.hpp"

#include "halyn/proto/version.hpp"

enum class EchoAnswer {
  params,   // every request's params, read and written again
  receipt,  // {"bytes": size of the frame} for a frame above kReceiptFrom
};

class EchoDaemon {
 public:
  // Frames smaller than this are always read whole (the handshake among them).
  static constexpr std::size_t kReceiptFrom = 64 * 1024;

  explicit EchoDaemon(int tool_calls_per_submit = 0) : EchoDaemon(tool_calls_per_submit, EchoAnswer::params) {}
  explicit EchoDaemon(EchoAnswer answer) : EchoDaemon(0, answer) {}
  EchoDaemon(int tool_calls_per_submit, EchoAnswer answer)
      : tool_calls_per_submit_(tool_calls_per_submit),
        answer_(answer),
        acceptor_(context_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    listener_ = std::thread([this] { listen(); });
  }

  ~EchoDaemon() {
    // A blocked accept wakes when its socket is shut down, not when another
    // thread closes it.
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    listener_.join();
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    context_.stop();
    // Connection threads end with their client's socket.
    std::lock_guard lock(mutex_);
    for (auto& t : connections_) t.detach();
  }

  std::string url() const { return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }

  // CPU seconds used by the connection threads so far.
  double cpu_seconds() const { return static_cast<double>(cpu_ns_.load()) / 1e9; }

 private:
  static std::int64_t thread_cpu_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  }

  // The id of a request frame as the module's client writes it: members in
  // ascending key order, so "id" leads. None for any other frame.
  static std::optional<std::uint64_t> leading_id(std::string_view frame) {
    constexpr std::string_view head = "{\"id\":";
    if (!frame.starts_with(head)) return std::nullopt;
    std::uint64_t id = 0;
    const char* begin = frame.data() + head.size();
    auto [end, error] = std::from_chars(begin, frame.data() + frame.size(), id);
    if (error != std::errc() || end == begin || *end != ',') return std::nullopt;
    return id;
  }

  void listen() {
    for (;;) {
      boost::asio::ip::tcp::socket socket(context_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec) return;
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, socket = std::move(socket)]() mutable { serve(std::move(socket)); });
    }
  }

  void serve(boost::asio::ip::tcp::socket socket) {
    namespace websocket = boost::beast::websocket;
    using Json = halyn_core::json::Json;
    std::int64_t counted = thread_cpu_ns();
    try {
      socket.set_option(boost::asio::ip::tcp::no_delay(true));
      websocket::stream<boost::asio::ip::tcp::socket> ws(std::move(socket));
      ws.accept();
      ws.text(true);
      boost::beast::flat_buffer buffer;
      for (;;) {
        ws.read(buffer);
        const std::string_view frame(static_cast<const char*>(buffer.cdata().data()), buffer.size());
        if (answer_ == EchoAnswer::receipt && frame.size() >= kReceiptFrom) {
          if (auto id = leading_id(frame)) {
            const Json receipt{{"jsonrpc", "2.0"}, {"id", *id}, {"result", {{"bytes", frame.size()}}}};
            buffer.clear();
            ws.write(boost::asio::buffer(receipt.dump()));
            continue;
          }
        }
        Json request = Json::parse(frame);
        buffer.clear();
        Json reply{{"jsonrpc", "2.0"}, {"id", request["id"]}};
        if (request["method"] == "proposal.submit" && tool_calls_per_submit_ > 0) {
          reply["result"] = {{"tool_calls", run_tool_calls(ws, buffer)}};
        } else if (request["method"] == "server.handshake") {
          reply["result"] = {{"protocol_version", halyn_proto::kProtocolVersion},
                             {"server_version", halyn_proto::kClientVersion},
                             {"negotiated_capabilities", Json::array()}};
        } else {
          reply["result"] = request.value("params", Json());
        }
        ws.write(boost::asio::buffer(reply.dump()));
        const std::int64_t now = thread_cpu_ns();
        cpu_ns_ += now - counted;
        counted = now;
      }
    } catch (const std::exception&) {
      // The client went away.
    }
  }

  // Pushes the tool calls of one submission, at most kToolWindow unanswered
  // at a time (so that neither side's socket buffer fills while the other
  // is writing), and answers how many replies came back.
  template <class Stream>
  int run_tool_calls(Stream& ws, boost::beast::flat_buffer& buffer) {
    using Json = halyn_core::json::Json;
    constexpr int kToolWindow = 32;
    int sent = 0;
    int answered = 0;
    while (answered < tool_calls_per_submit_) {
      if (sent < tool_calls_per_submit_ && sent - answered < kToolWindow) {
        Json push{{"jsonrpc", "2.0"},
                  {"id", "tool-" + std::to_string(sent)},
                  {"method", "tools.execute"},
                  {"params",
                   {{"tool", "bench.echo"},
                    {"parameters", {{"n", sent}}},
                    {"action_id", "a" + std::to_string(sent)},
                    {"request_id", "r" + std::to_string(sent)},
                    {"timeout_ms", 30000},
                    {"session_id", nullptr},
                    {"attempt", 1}}}};
        ws.write(boost::asio::buffer(push.dump()));
        ++sent;
        continue;
      }
      ws.read(buffer);
      buffer.clear();
      ++answered;
    }
    return answered;
  }

  const int tool_calls_per_submit_;
  const EchoAnswer answer_;
  boost::asio::io_context context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread listener_;
  std::mutex mutex_;
  std::list<std::thread> connections_;
  std::atomic<std::int64_t> cpu_ns_{0};
};
