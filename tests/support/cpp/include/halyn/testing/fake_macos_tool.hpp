// The stand-in of tests/support/fake_macos_tool.py for one macOS tool, set
// up for one test: an `sh` wrapper named after the tool inside a ScratchDir,
// with the tool's script and log beside it, and HALYN_TEST_<TOOL>_TOOL naming
// the wrapper for the fixture's scope (so a checking build runs it in place
// of the tool).
//
// The wrapper carries the tool's name and the paths of its script and log
// itself, so a child started with a cleared environment still finds them,
// and two fixtures for two tools keep apart. The interpreter is
// `python_interpreter()` of test_daemon.hpp (link halyn::test_daemon_support).
// Not shared between threads.
#pragma once

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "halyn/testing/file_fixtures.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"
#include "halyn/testing/test_daemon.hpp"

namespace halyn_testing {

class FakeMacosTool {
 public:
  // `tool` as the backends name it: "osascript", "sqlite3", "plutil",
  // "swiftc", "codesign", "swift".
  explicit FakeMacosTool(std::string tool)
      : tool_(std::move(tool)), variable_(variable_for(tool_)), env_(variable_.c_str(), wrapper().string()) {
    const char* source = std::getenv("HALYN_SOURCE_DIR");
    auto script = std::filesystem::path(source && *source ? source : HALYN_SOURCE_DIR) / "tests" / "support" /
                  "fake_macos_tool.py";
    this->script("[]");
    std::ofstream(wrapper()) << "#!/bin/sh\n"
                             << "FAKE_MACOS_TOOL_NAME='" << tool_ << "' FAKE_MACOS_TOOL_SCRIPT='"
                             << (dir_ / "script.json").string() << "' FAKE_MACOS_TOOL_LOG='"
                             << (dir_ / "log.jsonl").string() << "' exec '" << python_interpreter() << "' '"
                             << script.string() << "' \"$@\"\n";
    ::chmod(wrapper().c_str(), 0700);
  }

  std::filesystem::path wrapper() const { return dir_ / tool_; }
  const ScratchDir& dir() const { return dir_; }
  // "HALYN_TEST_OSASCRIPT_TOOL"
  const std::string& variable() const { return variable_; }

  // The answers of the next runs: a JSON array of answer objects (see the
  // script's documentation).
  void script(const std::string& answers) const { std::ofstream(dir_ / "script.json") << answers; }

  // One JSON text per run so far.
  std::vector<std::string> log() const { return read_lines(dir_ / "log.jsonl"); }

 private:
  static std::string variable_for(const std::string& tool) {
    std::string upper;
    for (char c : tool) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return "HALYN_TEST_" + upper + "_TOOL";
  }

  std::string tool_;
  std::string variable_;
  ScratchDir dir_;
  ScopedEnv env_;
};

}  // namespace halyn_testing
