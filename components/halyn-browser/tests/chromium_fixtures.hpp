// Fixtures of the backend's tests: running its operations from a test, the
// pages the scripted HTTP server serves, the fake browser, and the check
// that a real Chromium is installed (tests that need one skip without it).
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "halyn/browser/chromium.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/process.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/core/text.hpp"
#include "halyn/testing/fake_http.hpp"

namespace chromium_fixtures {

using halyn_browser::ChromiumBackend;
using halyn_core::json::Json;
using Backend = std::shared_ptr<ChromiumBackend>;

inline bool chromium_installed() { return halyn_core::find_program("chromium").has_value(); }

#define SKIP_WITHOUT_CHROMIUM() \
  if (!chromium_fixtures::chromium_installed()) GTEST_SKIP() << "chromium is not installed"

// Runs one operation to its end from the test's thread.
template <class T>
T run(boost::asio::awaitable<T> work) {
  return halyn_core::block_on(std::move(work));
}

// A loaded machine may keep Chromium from answering for long: only a
// browser that never answers fails the tests' launches.
inline constexpr std::chrono::seconds kTestEndpointLimit{120};

inline Backend launch(halyn_browser::LaunchOptions options = {}, halyn_browser::LaunchTuning tuning = {}) {
  tuning.endpoint_timeout = kTestEndpointLimit;
  tuning.record_commands = true;
  auto launched = run(halyn_browser::launch_with_tuning(std::move(options), std::move(tuning)));
  if (!launched) throw std::runtime_error(launched.error().message);
  return std::move(*launched);
}

inline std::filesystem::path source_dir() {
  const char* source = std::getenv("HALYN_SOURCE_DIR");
  return source && *source ? source : HALYN_SOURCE_DIR;
}

inline std::filesystem::path fake_chromium() { return source_dir() / "tests" / "support" / "fake_chromium.py"; }

// The JSON lines of a fake browser's record file.
inline std::vector<Json> records(const std::filesystem::path& file) {
  std::vector<Json> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(*halyn_core::json::parse(line));
  return lines;
}

inline std::vector<std::string> methods_sent(const ChromiumBackend& backend, std::size_t from = 0) {
  std::vector<std::string> methods;
  auto sent = backend.sent_commands();
  for (std::size_t i = from; i < sent.size(); ++i) methods.push_back(sent[i].method);
  return methods;
}

inline Json html(std::string body) {
  return Json{{"headers", Json{{"Content-Type", "text/html; charset=utf-8"}}}, {"body", std::move(body)}};
}

// The pages of the tests, on the server's 127.0.0.1 origin.
inline void script_pages(const halyn_testing::FakeHttp& server) {
  std::string big = "<html><head><title>Big</title></head><body>";
  for (int i = 0; i < 1000; ++i) big += "<p>Item " + std::to_string(i) + "</p>";
  big += "</body></html>";
  server.script(Json{
      {"GET /form", html("<html><head><title>Form page</title></head><body>"
                         "<h1 id=\"heading\">Before</h1>"
                         "<label for=\"name\">Your name</label><input id=\"name\" type=\"text\">"
                         "<button id=\"go\" onclick=\"document.getElementById('heading').textContent='After'\">"
                         "Submit order</button>"
                         "<p>Plain words here</p></body></html>")},
      {"GET /other", html("<html><head><title>Other page</title></head><body><p>Other</p></body></html>")},
      {"GET /redirect", Json{{"status", 302}, {"redirect", "/form"}}},
      {"GET /echo", Json{{"echo", true}}},
      {"GET /moves", html("<html><body><p>Moving</p><script>addEventListener('load', () => "
                          "setTimeout(() => { location.href = '/other'; }, 1000));</script></body></html>")},
      // The image answers long after any check: the document stays
      // "interactive" meanwhile.
      {"GET /slow", html("<html><body><p>Slow</p><img src=\"/slow.png\"></body></html>")},
      {"GET /slow.png", Json{{"delay_ms", 30000}, {"body", "x"}}},
      {"GET /big", html(big)},
  });
}

// A loopback port that nothing listens on: one the system just gave out
// and that was closed again.
inline int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// The headers of the requests the server saw for `path`, in order.
inline std::vector<Json> request_headers(const halyn_testing::FakeHttp& server, std::string_view path) {
  std::vector<Json> found;
  for (const Json& request : server.requests()) {
    if (request["path"] == path) found.push_back(request["headers"]);
  }
  return found;
}

// The values of header `name` (any case) in a request's header list.
inline std::vector<std::string> header_values(const Json& headers, std::string_view name) {
  std::vector<std::string> values;
  for (const Json& pair : headers) {
    std::string key = pair[0].get<std::string>();
    if (halyn_core::ascii_iequals(key, name)) {
      values.push_back(pair[1].get<std::string>());
    }
  }
  return values;
}

// One browser for all the cases of a test suite (`Suite`, each suite its
// own), the scripted pages fresh for each case.
template <class Suite>
class SharedBrowser : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (chromium_installed()) shared_ = launch();
  }
  static void TearDownTestSuite() { shared_.reset(); }
  void SetUp() override {
    SKIP_WITHOUT_CHROMIUM();
    server_ = &halyn_testing::FakeHttp::fresh();
    script_pages(*server_);
  }
  std::string url(std::string_view path) const { return server_->http_url() + std::string(path); }
  ChromiumBackend& shared() { return *shared_; }

  static inline Backend shared_;
  halyn_testing::FakeHttp* server_ = nullptr;
};

}  // namespace chromium_fixtures
