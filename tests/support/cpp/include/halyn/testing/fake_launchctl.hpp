// The fake launchctl of tests/support/fake_launchctl.py, set up for one
// test: its wrapper script, script and log inside a ScratchDir, and
// FAKE_LAUNCHCTL_SCRIPT / FAKE_LAUNCHCTL_LOG set for the fixture's scope.
// `wrapper()` is what HALYN_TEST_LAUNCHCTL_TOOL, or a LaunchAgents backend
// given directly, names.
//
// The interpreter is `python_interpreter()` of test_daemon.hpp (link
// halyn::test_daemon_support). Not shared between threads.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "halyn/testing/file_fixtures.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"
#include "halyn/testing/test_daemon.hpp"

namespace halyn_testing {

class FakeLaunchctl {
 public:
  FakeLaunchctl()
      : script_env_("FAKE_LAUNCHCTL_SCRIPT", (dir_ / "script.json").string()),
        log_env_("FAKE_LAUNCHCTL_LOG", (dir_ / "log.jsonl").string()) {
    const char* source = std::getenv("HALYN_SOURCE_DIR");
    auto script = std::filesystem::path(source && *source ? source : HALYN_SOURCE_DIR) / "tests" / "support" /
                  "fake_launchctl.py";
    std::ofstream(wrapper()) << "#!/bin/sh\nexec '" << python_interpreter() << "' '" << script.string()
                             << "' \"$@\"\n";
    ::chmod(wrapper().c_str(), 0700);
  }

  std::filesystem::path wrapper() const { return dir_ / "launchctl"; }

  // The answers of the next runs, in order: a JSON array of answer objects.
  void script(const std::string& answers) const { std::ofstream(dir_ / "script.json") << answers; }

  // One JSON text per run so far.
  std::vector<std::string> log() const { return read_lines(dir_ / "log.jsonl"); }

 private:
  ScratchDir dir_;
  ScopedEnv script_env_;
  ScopedEnv log_env_;
};

}  // namespace halyn_testing
