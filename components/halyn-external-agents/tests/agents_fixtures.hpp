// Fixtures of the external-agent tests: directory trees outside the scratch
// prefixes that detection skips, files with chosen modes, an environment with
// no pin, no home and no provider key unless a test sets one, and probe
// services on the recording process runner and hand-set clocks.
#pragma once

#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/fake_process_runner.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/external_agents/adapters.hpp"
#include "halyn/external_agents/adapters/mini_swe_agent.hpp"
#include "halyn/external_agents/detection.hpp"
#include "halyn/external_agents/health.hpp"
#include "halyn/testing/manual_clock.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"
#include "halyn/testing/stand_in_dir.hpp"

namespace agents_fixtures {

// A fresh tree outside the scratch prefixes that detection skips.
inline halyn_testing::ScratchDir tree() { return halyn_testing::ScratchDir(halyn_testing::stand_in_root()); }

inline std::filesystem::path write_file(const std::filesystem::path& path, std::string_view bytes,
                                        mode_t mode = 0644) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  ::chmod(path.c_str(), mode);
  return path;
}

// An executable that is never run (the runner is the recording fake).
inline std::filesystem::path executable(const std::filesystem::path& path) { return write_file(path, "", 0755); }

// The variables detection and the sign-in probes read, cleared for the
// test's scope; a test sets what its case needs on top.
class CleanEnvironment {
 public:
  CleanEnvironment() {
    for (const char* name : {"HALYN_CLAUDE_CODE_BIN", "HALYN_CODEX_BIN", "HALYN_GEMINI_BIN", "HALYN_MINI_SWE_AGENT_BIN",
                             "HOME", "USERPROFILE", "MSWEA_GLOBAL_CONFIG_DIR", "FAKE_AGENT_SCRIPT",
                             "FAKE_AGENT_RECORD"}) {
      cleared_.push_back(std::make_unique<halyn_testing::ScopedEnv>(name, nullptr));
    }
    for (std::string_view key : halyn_external_agents::mini_swe_agent::kProviderKeys) {
      names_.emplace_back(key);
    }
    for (const std::string& name : names_) {
      cleared_.push_back(std::make_unique<halyn_testing::ScopedEnv>(name.c_str(), nullptr));
    }
  }

 private:
  std::vector<std::string> names_;
  std::vector<std::unique_ptr<halyn_testing::ScopedEnv>> cleared_;
};

// The recording runner and the clocks, and a health cache of the test's own.
struct FakeServices {
  halyn_testing::ManualClock monotonic;
  halyn_testing::ManualWallClock wall;
  halyn_core::FakeProcessRunner runner{monotonic};
  halyn_external_agents::HealthCache cache;

  halyn_external_agents::ProbeServices probes() { return {.runner = &runner, .clock = &wall}; }
  halyn_external_agents::HealthServices health() { return {.probes = probes(), .cache = &cache}; }
  std::uint64_t now() const { return halyn_external_agents::now_secs(wall); }

  void answer(std::string standard_output, int code = 0) {
    runner.script(halyn_core::ScriptedRun{.status = {.code = code}, .standard_output = std::move(standard_output)});
  }
};

template <class T>
T run(boost::asio::awaitable<T> work) {
  return halyn_core::block_on(std::move(work));
}

}  // namespace agents_fixtures
