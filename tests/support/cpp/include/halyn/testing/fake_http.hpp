// C++ handle on the scripted HTTP(S) test server (tests/support/fake_http.py).
//
// A FakeHttp runs the server as a child process, reads its ready line and
// stops it (SIGTERM, then SIGKILL after 5 s) when destroyed. A test binary
// starts one and shares it: `FakeHttp::fresh()` starts it on first use and
// resets it (no script, no recorded requests, hanging replies let go) on
// every call, so each test begins from the same state:
//
//   auto& server = halyn_testing::FakeHttp::fresh();
//   server.script({{"GET /models", {{"json", {{"data", Json::array()}}}}}});
//   ... send to server.http_url() + "/models" (or https_url(), trusting ca_bundle())
//   auto seen = server.requests(/*min_count=*/1);
//
// Derived servers (a script that imports fake_http and adds routes) run
// through the same handle with `FakeHttpOptions::script`.
//
// Thread safety: control calls may come from several threads at once (each
// opens its own connection). Construction and destruction must not overlap
// with calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/json.hpp"
#include "halyn/testing/test_daemon.hpp"

namespace halyn_testing {

struct FakeHttpOptions {
  // The server script; empty means tests/support/fake_http.py of the source tree.
  std::string script;
  std::vector<std::string> extra_args;
  std::chrono::milliseconds start_timeout = kServerStartLimit;
};

class FakeHttp {
 public:
  FakeHttp();
  explicit FakeHttp(FakeHttpOptions options);
  ~FakeHttp();
  FakeHttp(const FakeHttp&) = delete;
  FakeHttp& operator=(const FakeHttp&) = delete;

  // The test binary's server, started on the first call and stopped at exit,
  // reset on every call.
  static FakeHttp& fresh();

  // "http://127.0.0.1:PORT" and "https://127.0.0.1:PORT" (no final slash).
  const std::string& http_url() const { return http_url_; }
  const std::string& https_url() const { return https_url_; }
  // PEM file of the CA that signed the HTTPS listener's certificate.
  const std::string& ca_bundle() const { return ca_bundle_; }
  const std::string& control_url() const { return control_url_; }

  // One control request (body null sends none); the parsed JSON answer.
  halyn_core::json::Json call(std::string_view method, std::string_view target,
                              const halyn_core::json::Json& body = nullptr) const;

  // Sets the reply of each route ("GET /path": a scripted reply, an array of
  // them, or null to remove); returns the whole script.
  halyn_core::json::Json script(const halyn_core::json::Json& routes, bool replace = false) const;
  // The requests received since start or reset, in order, waiting up to
  // `timeout` for at least `min_count` of them.
  halyn_core::json::Json requests(int min_count = 0, std::chrono::milliseconds timeout = 5s) const;
  // No script, no requests; hanging and delayed replies end at once.
  void reset() const;

 private:
  std::unique_ptr<detail::ScriptProcess> process_;
  std::string http_url_;
  std::string https_url_;
  std::string ca_bundle_;
  std::string control_url_;
  std::uint16_t control_port_ = 0;
};

}  // namespace halyn_testing
