#include "halyn/testing/test_daemon.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/http.hpp>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace halyn_testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using json = halyn_core::json::Json;

std::runtime_error system_failure(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

std::filesystem::path source_dir() {
  if (const char* env = std::getenv("HALYN_SOURCE_DIR"); env && *env) return env;
  return HALYN_SOURCE_DIR;
}

std::string daemon_python() {
  if (const char* env = std::getenv("HALYN_TEST_PYTHON"); env && *env) return env;
  auto venv = source_dir() / ".venv" / "bin" / "python";
  if (std::filesystem::exists(venv)) return venv.string();
  return "python3";
}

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

// Reads the daemon's ready line, giving up at the deadline or when the child
// closes its stdout (it failed to start).
std::string read_ready_line(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string line;
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("test daemon not ready within " +
                                                    std::to_string(timeout.count()) + "ms");
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) throw system_failure("poll test daemon stdout");
    if (ready <= 0) continue;
    char chunk[512];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("test daemon exited before it was ready (see its stderr)");
    line.append(chunk, static_cast<std::size_t>(n));
  }
  return line.substr(0, line.find('\n'));
}

}  // namespace

ControlError::ControlError(int status, const std::string& message)
    : std::runtime_error("test daemon control error " + std::to_string(status) + ": " + message),
      status_(status) {}

TestDaemon::TestDaemon() : TestDaemon(DaemonOptions{}) {}

TestDaemon::TestDaemon(DaemonOptions options) {
  const std::string python = daemon_python();
  const std::string script = (source_dir() / "tests" / "support" / "test_daemon.py").string();
  std::vector<std::string> args = {python, script};
  if (!options.config.empty()) args.insert(args.end(), {"--config", options.config.dump()});
  if (!options.script.empty()) args.insert(args.end(), {"--script", options.script.dump()});
  args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());

  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) throw system_failure("pipe");
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    throw system_failure("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // A test process may block signals in its threads; the daemon must still see SIGTERM.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = ::posix_spawnp(&pid_, python.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  stdin_fd_ = in[1];
  stdout_fd_ = out[0];
  if (rc != 0) {
    pid_ = -1;
    stop();
    throw std::runtime_error("spawn " + python + ": " + std::strerror(rc));
  }
  try {
    json ready = json::parse(read_ready_line(stdout_fd_, options.start_timeout));
    url_ = ready.at("url").get<std::string>();
    control_url_ = ready.at("control").get<std::string>();
    port_ = port_of(url_);
    control_port_ = port_of(control_url_);
  } catch (...) {
    stop();
    throw;
  }
}

TestDaemon::~TestDaemon() { stop(); }

void TestDaemon::stop() noexcept {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    pid_ = -1;
  }
  for (int* fd : {&stdin_fd_, &stdout_fd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

json TestDaemon::call(std::string_view method, std::string_view target, const json& body) const {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), control_port_));

  http::request<http::string_body> request{http::string_to_verb(method), target, 11};
  request.set(http::field::host, "127.0.0.1");
  if (!body.is_null()) {
    request.set(http::field::content_type, "application/json");
    request.body() = body.dump();
  }
  request.prepare_payload();
  http::write(socket, request);

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(boost::none);  // frame listings of benchmarks can be large
  http::read(socket, buffer, parser);
  auto& response = parser.get();
  json answer = json::parse(response.body(), nullptr, false);
  if (response.result_int() != 200) {
    std::string message = answer.is_object() && answer.contains("error") ? answer["error"].get<std::string>()
                                                                         : response.body();
    throw ControlError(static_cast<int>(response.result_int()), message);
  }
  return answer;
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
