// The fake keychain tool of tests/support/fake_security.py, set up for one
// test: its wrapper script, store, script and log inside a ScratchDir, and
// FAKE_SECURITY_STORE / FAKE_SECURITY_SCRIPT / FAKE_SECURITY_LOG set for the
// fixture's scope (so children started meanwhile see them).
//
// The interpreter is `python_interpreter()` of test_daemon.hpp (link
// halyn::test_daemon_support). Not shared between threads.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "halyn/testing/file_fixtures.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"
#include "halyn/testing/test_daemon.hpp"

namespace halyn_testing {

class FakeSecurityTool {
 public:
  FakeSecurityTool()
      : store_env_("FAKE_SECURITY_STORE", (dir_ / "store.json").string()),
        script_env_("FAKE_SECURITY_SCRIPT", (dir_ / "script.json").string()),
        log_env_("FAKE_SECURITY_LOG", (dir_ / "log.jsonl").string()) {
    const char* source = std::getenv("HALYN_SOURCE_DIR");
    auto script = std::filesystem::path(source && *source ? source : HALYN_SOURCE_DIR) / "tests" / "support" /
                  "fake_security.py";
    std::ofstream(wrapper()) << "#!/bin/sh\nexec '" << python_interpreter() << "' '" << script.string()
                             << "' \"$@\"\n";
    ::chmod(wrapper().c_str(), 0700);
  }

  std::filesystem::path wrapper() const { return dir_ / "security"; }
  const ScratchDir& dir() const { return dir_; }

  // The answers of the next runs, in order: a JSON array of answer objects.
  void script(const std::string& answers) const { std::ofstream(dir_ / "script.json") << answers; }
  // The items as a JSON object, "service\naccount" → value.
  void store(const std::string& items) const { std::ofstream(dir_ / "store.json") << items; }

  // One JSON text per run so far.
  std::vector<std::string> log() const { return read_lines(dir_ / "log.jsonl"); }

 private:
  ScratchDir dir_;
  ScopedEnv store_env_;
  ScopedEnv script_env_;
  ScopedEnv log_env_;
};

}  // namespace halyn_testing
