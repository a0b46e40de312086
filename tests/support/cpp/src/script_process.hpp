// What the handles on the test servers share: a server script run as a child
// process that prints one ready line, and one control request to it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "halyn/core/json.hpp"

namespace halyn_testing::detail {

// HALYN_SOURCE_DIR from the environment, else the tree this library was built from.
std::filesystem::path source_dir();

// Spawns `args` (argv[0] found on PATH) with pipes on its standard input and
// output and reads its first line; stops it (SIGTERM, then SIGKILL after
// 5 s) when destroyed. Closing its standard input also tells it to end.
class ScriptProcess {
 public:
  ScriptProcess(std::vector<std::string> args, std::chrono::milliseconds start_timeout, std::string_view name);
  ~ScriptProcess();
  ScriptProcess(const ScriptProcess&) = delete;
  ScriptProcess& operator=(const ScriptProcess&) = delete;

  const std::string& ready_line() const { return ready_line_; }

 private:
  void stop() noexcept;

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  std::string ready_line_;
};

// One HTTP/1.1 request to the control port on loopback; the parsed JSON
// answer, or ControlError (naming `server`) for a non-200 status.
halyn_core::json::Json control_call(std::uint16_t port, std::string_view method, std::string_view target,
                                    const halyn_core::json::Json& body, std::string_view server);

}  // namespace halyn_testing::detail
