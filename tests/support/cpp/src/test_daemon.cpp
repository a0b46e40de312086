#include "halyn/testing/test_daemon.hpp"

#include "script_process.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/core/detail/base64.hpp>

namespace halyn_testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using json = halyn_core::json::Json;

std::uint16_t port_of(const std::string& url) {
  return static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
}

std::string base64_encode(std::string_view bytes) {
  std::string out(beast::detail::base64::encoded_size(bytes.size()), '\0');
  out.resize(beast::detail::base64::encode(out.data(), bytes.data(), bytes.size()));
  return out;
}

std::string base64_decode(std::string_view text) {
  std::string out(beast::detail::base64::decoded_size(text.size()), '\0');
  out.resize(beast::detail::base64::decode(out.data(), text.data(), text.size()).first);
  return out;
}

std::string query(std::optional<int> conn, int min_count, std::chrono::milliseconds timeout) {
  std::string q = "?min=" + std::to_string(min_count) + "&timeout_ms=" + std::to_string(timeout.count());
  if (conn) q += "&conn=" + std::to_string(*conn);
  return q;
}

json push_body(std::string_view method, const std::optional<json>& params, std::optional<int> conn) {
  json body = {{"method", method}};
  if (params) body["params"] = *params;
  if (conn) body["conn"] = *conn;
  return body;
}

json with_conn(json body, std::optional<int> conn) {
  if (conn) body["conn"] = *conn;
  return body;
}

}  // namespace

TestDaemon::TestDaemon() : TestDaemon(DaemonOptions{}) {}

TestDaemon::TestDaemon(DaemonOptions options) {
  const std::string script = (detail::source_dir() / "tests" / "support" / "test_daemon.py").string();
  std::vector<std::string> args = {python_interpreter(), script};
  if (!options.config.empty()) args.insert(args.end(), {"--config", options.config.dump()});
  if (!options.script.empty()) args.insert(args.end(), {"--script", options.script.dump()});
  args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
  process_ = std::make_unique<detail::ScriptProcess>(std::move(args), options.start_timeout, "test daemon");
  json ready = json::parse(process_->ready_line());
  url_ = ready.at("url").get<std::string>();
  control_url_ = ready.at("control").get<std::string>();
  port_ = port_of(url_);
  control_port_ = port_of(control_url_);
}

TestDaemon::~TestDaemon() = default;

json TestDaemon::call(std::string_view method, std::string_view target, const json& body) const {
  return detail::control_call(control_port_, method, target, body, "test daemon");
}

json TestDaemon::configure(const json& sections) const { return call("POST", "/configure", sections).at("config"); }

json TestDaemon::script(const json& methods, bool replace) const {
  return call("POST", "/script", {{"methods", methods}, {"replace", replace}}).at("methods");
}

json TestDaemon::connections(int min_count, std::chrono::milliseconds timeout) const {
  return call("GET", "/connections" + query(std::nullopt, min_count, timeout)).at("connections");
}

json TestDaemon::events(int min_count, std::chrono::milliseconds timeout) const {
  return call("GET", "/events" + query(std::nullopt, min_count, timeout)).at("events");
}

std::vector<Frame> TestDaemon::frames(std::optional<int> conn, std::string_view direction, int min_count,
                                      std::chrono::milliseconds timeout) const {
  json answer = call("GET", "/frames" + query(conn, min_count, timeout) + "&dir=" + std::string(direction));
  std::vector<Frame> frames;
  for (const auto& record : answer.at("frames")) {
    Frame frame;
    frame.seq = record.at("seq").get<int>();
    frame.direction = record.at("dir").get<std::string>();
    frame.text = record.at("type") == "text";
    frame.at_ms = record.at("at_ms").get<double>();
    frame.payload = frame.text ? record.at("text").get<std::string>()
                               : base64_decode(record.at("base64").get<std::string>());
    frames.push_back(std::move(frame));
  }
  return frames;
}

std::vector<std::string> TestDaemon::received_texts(std::optional<int> conn, int min_count,
                                                    std::chrono::milliseconds timeout) const {
  std::vector<std::string> texts;
  for (auto& frame : frames(conn, "in", min_count, timeout)) {
    if (frame.text) texts.push_back(std::move(frame.payload));
  }
  return texts;
}

json TestDaemon::push_request(std::string_view method, const std::optional<json>& params, const json& id,
                              std::optional<int> conn, std::chrono::milliseconds timeout) const {
  json body = push_body(method, params, conn);
  body["id"] = id;
  body["timeout_ms"] = timeout.count();
  return call("POST", "/push", body).at("reply");
}

void TestDaemon::push_request_nowait(std::string_view method, const std::optional<json>& params, const json& id,
                                     std::optional<int> conn) const {
  json body = push_body(method, params, conn);
  body["id"] = id;
  body["wait"] = false;
  call("POST", "/push", body);
}

void TestDaemon::notify(std::string_view method, const std::optional<json>& params, std::optional<int> conn) const {
  call("POST", "/push", push_body(method, params, conn));
}

void TestDaemon::send_text(std::string_view text, std::optional<int> conn) const {
  call("POST", "/send_raw", with_conn({{"text", text}}, conn));
}

void TestDaemon::send_binary(std::string_view bytes, std::optional<int> conn) const {
  call("POST", "/send_raw", with_conn({{"binary", base64_encode(bytes)}}, conn));
}

void TestDaemon::send_frame(const json& frame, std::optional<int> conn) const {
  call("POST", "/send_raw", with_conn({{"frame", frame}}, conn));
}

void TestDaemon::close_connection(std::optional<int> conn, int code, std::string_view reason, bool abort) const {
  call("POST", "/close", with_conn({{"code", code}, {"reason", reason}, {"abort", abort}}, conn));
}

void TestDaemon::reset() const { call("POST", "/reset", json::object()); }

std::string TestDaemon::no_upgrade_listener() const {
  return call("POST", "/no_upgrade_listener", json::object()).at("url").get<std::string>();
}

std::uint16_t closed_port() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return acceptor.local_endpoint().port();
}

}  // namespace halyn_testing
