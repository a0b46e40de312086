// C++ handle on a test server of tests/support that needs no handle of its
// own: the forward proxy (fake_proxy.py), the HTTP/2 server (h2_server.py).
//
// It runs the script as a child process under `python_interpreter()`, keeps
// the JSON ready line it printed, and stops it (SIGTERM, then SIGKILL after
// 5 s) when destroyed:
//
//   halyn_testing::ScriptServer proxy("fake_proxy.py");
//   std::string url = proxy.ready().at("proxy");
//   auto seen = proxy.call("GET", "/requests");
//
// Thread safety: `call` may come from several threads at once.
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

class ScriptServer {
 public:
  // `script`: a file name in tests/support; `args` follow it.
  explicit ScriptServer(std::string_view script, std::vector<std::string> args = {},
                        std::chrono::milliseconds start_timeout = kServerStartLimit);
  ~ScriptServer();
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  const halyn_core::json::Json& ready() const { return ready_; }
  // One request to the "control" URL of the ready line; the parsed answer.
  halyn_core::json::Json call(std::string_view method, std::string_view target,
                              const halyn_core::json::Json& body = nullptr) const;

 private:
  std::unique_ptr<detail::ScriptProcess> process_;
  std::string name_;
  halyn_core::json::Json ready_;
};

}  // namespace halyn_testing
