// The JXA emulator of tests/support/jxa_emulator.js set up for one test as
// the osascript of a checking build: an `sh` wrapper in a ScratchDir that
// runs it under Node.js with the test's app model and call log, and
// HALYN_TEST_OSASCRIPT_TOOL naming the wrapper for the fixture's scope.
// Not shared between threads.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "halyn/core/process.hpp"
#include "halyn/testing/file_fixtures.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace halyn_testing {

class JxaEmulator {
 public:
  // `model`: the JSON object of app path to app object (see the emulator).
  explicit JxaEmulator(const std::string& model) : env_("HALYN_TEST_OSASCRIPT_TOOL", wrapper().string()) {
    const char* source = std::getenv("HALYN_SOURCE_DIR");
    const auto emulator = std::filesystem::path(source && *source ? source : HALYN_SOURCE_DIR) / "tests" /
                          "support" / "jxa_emulator.js";
    const auto node = halyn_core::find_program("node");
    std::ofstream(dir_ / "model.json") << model;
    std::ofstream(wrapper()) << "#!/bin/sh\nJXA_EMULATOR_MODEL='" << (dir_ / "model.json").string()
                             << "' JXA_EMULATOR_LOG='" << (dir_ / "calls.jsonl").string() << "' exec '"
                             << (node ? node->string() : std::string("node")) << "' '" << emulator.string()
                             << "' \"$@\"\n";
    ::chmod(wrapper().c_str(), 0700);
  }

  std::filesystem::path wrapper() const { return dir_ / "osascript"; }
  // One JSON text per property read so far.
  std::vector<std::string> calls() const { return read_lines(dir_ / "calls.jsonl"); }

 private:
  ScratchDir dir_;
  ScopedEnv env_;
};

}  // namespace halyn_testing
