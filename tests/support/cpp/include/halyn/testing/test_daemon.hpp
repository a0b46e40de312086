// C++ handle on the scriptable test daemon (tests/support/test_daemon.py).
//
// A TestDaemon spawns the daemon as a child process, waits for its ready line
// and stops it (SIGTERM, then SIGKILL after 5 s) when destroyed, so every test
// gets its own daemon on fresh loopback ports. The control calls mirror the
// daemon's HTTP control API (tests/support/README.md); each is one synchronous
// HTTP request, and a request the daemon refuses throws ControlError.
//
// Thread safety: control calls may be made from several threads at once (each
// opens its own connection), so a test can push a daemon-to-client request on
// one thread while another drives the client. Construction and destruction
// must not overlap with calls.
//
// The interpreter is `python_interpreter()` (below); <source> there is
// HALYN_SOURCE_DIR from the environment, else the source tree this library
// was built from.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/json.hpp"

namespace halyn_testing {

using namespace std::chrono_literals;

// The interpreter of the test servers' scripts: HALYN_TEST_PYTHON when set,
// else <source>/.venv/bin/python when present, else python3.
std::string python_interpreter();

// How long a test server may take to print its ready line. It only detects a
// server that never starts (one that exits fails at once): on a loaded
// machine a Python server's start alone can take tens of seconds.
inline constexpr std::chrono::milliseconds kServerStartLimit = 120s;

namespace detail {
class ScriptProcess;
}

// A test server answered a control request with a non-200 status.
class ControlError : public std::runtime_error {
 public:
  ControlError(int status, const std::string& message);
  // `server` names who refused ("test daemon", "fake HTTP server").
  ControlError(std::string_view server, int status, const std::string& message);
  int status() const noexcept { return status_; }

 private:
  int status_;
};

// One WebSocket data frame as the daemon received ("in") or sent ("out") it.
struct Frame {
  int seq = 0;
  std::string direction;  // "in" or "out"
  bool text = true;       // false for a binary frame
  double at_ms = 0;       // milliseconds since the daemon started
  std::string payload;    // the exact payload bytes

  halyn_core::json::Json json() const { return halyn_core::json::Json::parse(payload); }
};

struct DaemonOptions {
  halyn_core::json::Json config = halyn_core::json::Json::object();  // applied as POST /configure before listening
  halyn_core::json::Json script = halyn_core::json::Json::object();  // {method: reply}, applied as POST /script
  std::chrono::milliseconds start_timeout = kServerStartLimit;
  std::vector<std::string> extra_args;  // further command-line options (--host, --tls-cert, --tls-key)
};

class TestDaemon {
 public:
  TestDaemon();
  explicit TestDaemon(DaemonOptions options);
  ~TestDaemon();
  TestDaemon(const TestDaemon&) = delete;
  TestDaemon& operator=(const TestDaemon&) = delete;

  // "ws://127.0.0.1:PORT" of the daemon, and its port.
  const std::string& url() const { return url_; }
  std::uint16_t port() const { return port_; }
  const std::string& control_url() const { return control_url_; }

  // One control request (body null sends none); the parsed JSON answer.
  halyn_core::json::Json call(std::string_view method, std::string_view target,
                      const halyn_core::json::Json& body = nullptr) const;

  // Changes settings of the built-in methods; returns the whole configuration.
  halyn_core::json::Json configure(const halyn_core::json::Json& sections) const;
  // Sets the reply of each method (a reply spec, an array of them, or null to remove).
  halyn_core::json::Json script(const halyn_core::json::Json& methods, bool replace = false) const;

  // Records since start or reset, waiting up to `timeout` for at least `min_count` entries.
  halyn_core::json::Json connections(int min_count = 0, std::chrono::milliseconds timeout = 5s) const;
  halyn_core::json::Json events(int min_count = 0, std::chrono::milliseconds timeout = 5s) const;
  // Frames of connection `conn` (default: the latest) in `direction` ("in", "out" or "all").
  std::vector<Frame> frames(std::optional<int> conn = std::nullopt, std::string_view direction = "in",
                            int min_count = 0, std::chrono::milliseconds timeout = 5s) const;
  // Text frames the client sent, as raw text.
  std::vector<std::string> received_texts(std::optional<int> conn = std::nullopt, int min_count = 0,
                                          std::chrono::milliseconds timeout = 5s) const;

  // Sends a daemon-to-client request with this id and returns the client's parsed
  // reply; throws ControlError 504 when none comes within `timeout`. Params
  // nullopt leaves the member out; JSON null sends null.
  halyn_core::json::Json push_request(std::string_view method, const std::optional<halyn_core::json::Json>& params,
                              const halyn_core::json::Json& id, std::optional<int> conn = std::nullopt,
                              std::chrono::milliseconds timeout = 5s) const;
  // The same without waiting; the reply shows up in frames().
  void push_request_nowait(std::string_view method, const std::optional<halyn_core::json::Json>& params,
                           const halyn_core::json::Json& id, std::optional<int> conn = std::nullopt) const;
  void notify(std::string_view method, const std::optional<halyn_core::json::Json>& params = std::nullopt,
              std::optional<int> conn = std::nullopt) const;

  // Sends exactly one frame: text verbatim, binary bytes, or a JSON value compact.
  void send_text(std::string_view text, std::optional<int> conn = std::nullopt) const;
  void send_binary(std::string_view bytes, std::optional<int> conn = std::nullopt) const;
  void send_frame(const halyn_core::json::Json& frame, std::optional<int> conn = std::nullopt) const;

  // Closes a connection from the daemon's side; `abort` drops TCP without a close frame.
  void close_connection(std::optional<int> conn = std::nullopt, int code = 1000, std::string_view reason = "",
                        bool abort = false) const;
  // Default configuration, no script, no records, open connections dropped.
  void reset() const;
  // URL of a listener that accepts TCP but never answers the WebSocket upgrade.
  std::string no_upgrade_listener() const;

 private:
  std::unique_ptr<detail::ScriptProcess> process_;
  std::string url_;
  std::string control_url_;
  std::uint16_t port_ = 0;
  std::uint16_t control_port_ = 0;
};

// A loopback port that was just bound and released: connecting to it is refused.
std::uint16_t closed_port();

}  // namespace halyn_testing
