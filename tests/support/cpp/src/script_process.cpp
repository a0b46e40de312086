#include "script_process.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "halyn/core/process.hpp"
#include "halyn/testing/python_scripts.hpp"
#include "halyn/testing/test_daemon.hpp"

extern char** environ;

namespace halyn_testing {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using json = halyn_core::json::Json;
using namespace std::chrono_literals;

std::runtime_error system_failure(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// Reads the child's ready line, giving up at the deadline or when the child
// closes its stdout (it failed to start).
std::string read_ready_line(int fd, std::chrono::milliseconds timeout, std::string_view name) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string line;
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      throw std::runtime_error(std::string(name) + " not ready within " + std::to_string(timeout.count()) + "ms");
    }
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) throw system_failure("poll " + std::string(name) + " stdout");
    if (ready <= 0) continue;
    char chunk[512];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error(std::string(name) + " exited before it was ready (see its stderr)");
    line.append(chunk, static_cast<std::size_t>(n));
  }
  return line.substr(0, line.find('\n'));
}

}  // namespace

std::string python_interpreter() {
  if (const char* env = std::getenv("HALYN_TEST_PYTHON"); env && *env) return env;
  auto venv = detail::source_dir() / ".venv" / "bin" / "python";
  if (std::filesystem::exists(venv)) return venv.string();
  return "python3";
}

std::string python_script_header() {
  const std::string interpreter = python_interpreter();
  if (!interpreter.starts_with("/")) return "#!/usr/bin/env " + interpreter + "\n";
  if (interpreter.find_first_of(" \t") == std::string::npos) return "#!" + interpreter + "\n";
  std::string quoted = "'";
  for (char c : interpreter) quoted += c == '\'' ? std::string("'\"'\"'") : std::string(1, c);
  return "#!/bin/sh\n''''exec " + quoted + "' \"$0\" \"$@\" #'''\n";
}

std::vector<std::string> missing_python_modules(const std::vector<std::string>& modules) {
  halyn_core::ProcessSpec spec;
  spec.argv = {python_interpreter(), "-c",
               "import importlib.util, sys\n"
               "print(' '.join(m for m in sys.argv[1:] if importlib.util.find_spec(m) is None))"};
  spec.argv.insert(spec.argv.end(), modules.begin(), modules.end());
  const auto ran = halyn_core::default_process_runner().run_blocking(std::move(spec));
  if (!ran || !ran->status.success()) return modules;
  std::vector<std::string> missing;
  std::istringstream names(ran->standard_output.bytes);
  for (std::string name; names >> name;) missing.push_back(name);
  return missing;
}

ControlError::ControlError(int status, const std::string& message) : ControlError("test daemon", status, message) {}

ControlError::ControlError(std::string_view server, int status, const std::string& message)
    : std::runtime_error(std::string(server) + " control error " + std::to_string(status) + ": " + message),
      status_(status) {}

namespace detail {

std::filesystem::path source_dir() {
  if (const char* env = std::getenv("HALYN_SOURCE_DIR"); env && *env) return env;
  return HALYN_SOURCE_DIR;
}

ScriptProcess::ScriptProcess(std::vector<std::string> args, std::chrono::milliseconds start_timeout,
                             std::string_view name) {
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
  // A test process may block signals in its threads; the child must still see SIGTERM.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = ::posix_spawnp(&pid_, args.front().c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  stdin_fd_ = in[1];
  stdout_fd_ = out[0];
  if (rc != 0) {
    pid_ = -1;
    stop();
    throw std::runtime_error("spawn " + args.front() + ": " + std::strerror(rc));
  }
  try {
    ready_line_ = read_ready_line(stdout_fd_, start_timeout, name);
  } catch (...) {
    stop();
    throw;
  }
}

ScriptProcess::~ScriptProcess() { stop(); }

void ScriptProcess::stop() noexcept {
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

json control_call(std::uint16_t port, std::string_view method, std::string_view target, const json& body,
                  std::string_view server) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));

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
  parser.body_limit(boost::none);  // frame and request listings of benchmarks can be large
  http::read(socket, buffer, parser);
  auto& response = parser.get();
  json answer = json::parse(response.body(), nullptr, false);
  if (response.result_int() != 200) {
    std::string message = answer.is_object() && answer.contains("error") ? answer["error"].get<std::string>()
                                                                         : response.body();
    throw ControlError(server, static_cast<int>(response.result_int()), message);
  }
  return answer;
}

}  // namespace detail
}  // namespace halyn_testing
