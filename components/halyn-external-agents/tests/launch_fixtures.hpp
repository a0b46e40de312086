// Fixtures of the launch tests: the coding-agent stand-in pinned as one
// tool and scripted with one answer for every run, a private temporary
// directory that must be empty again once a launch returned, the record of
// what the tool saw, and the check that no child is left.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "agents_fixtures.hpp"
#include "halyn/core/json.hpp"
#include "halyn/external_agents/runner.hpp"
#include "halyn/testing/fake_coding_agent.hpp"
#include "halyn/testing/process_watch.hpp"

namespace launch_fixtures {

using halyn_core::json::Json;
using halyn_testing::ScopedEnv;

// The bytes of a PNG file as far as image detection looks.
inline const std::string kPng = "\x89PNG\r\n\x1a\n-pixels";

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

inline std::size_t entries(const std::filesystem::path& directory) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(directory), {}));
}

// The events an emitter received, in order.
struct Emitted {
  std::shared_ptr<std::vector<halyn_external_agents::StreamEvent>> events =
      std::make_shared<std::vector<halyn_external_agents::StreamEvent>>();
  halyn_external_agents::EventEmitter emitter() const {
    return std::make_shared<const std::function<void(halyn_external_agents::StreamEvent)>>(
        [events = events](halyn_external_agents::StreamEvent event) { events->push_back(std::move(event)); });
  }
};

// `tool` ("claude", "codex", "mini-swe-agent") pinned through `variable`.
class PinnedTool {
 public:
  PinnedTool(const char* variable, std::string tool)
      : tool_(std::move(tool)),
        root_(agents_fixtures::tree()),
        temp_(agents_fixtures::tree()),
        tmpdir_("TMPDIR", temp_.path().c_str()),
        pin_(variable, halyn_testing::write_fake_coding_agent(root_.path() / "bin", tool_).c_str()),
        script_("FAKE_AGENT_SCRIPT", (root_.path() / "script.json").c_str()),
        record_("FAKE_AGENT_RECORD", (root_.path() / "record.jsonl").c_str()) {
    for (const char* name : {"HALYN_INVOKED_BY", "HALYN_AGENT_MAX_CHAIN", "ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN",
                             "CLAUDE_CODE_USE_BEDROCK", "CLAUDE_CODE_USE_VERTEX", "CLAUDE_CODE_USE_FOUNDRY",
                             "CLAUDE_CONFIG_DIR", "CODEX_HOME", "CODEX_API_KEY", "MSWEA_MODEL_NAME"}) {
      cleared_.push_back(std::make_unique<ScopedEnv>(name, nullptr));
    }
  }

  // Every run of the tool answers `answer` (the fake's answer object).
  void answer(const Json& answer) const {
    Json script = Json::object();
    script[tool_]["commands"][""] = answer;
    std::ofstream(root_.path() / "script.json") << script.dump();
  }

  std::filesystem::path binary() const { return root_.path() / "bin" / tool_; }
  const std::filesystem::path& root() const { return root_.path(); }
  const std::filesystem::path& temp() const { return temp_.path(); }
  bool ran() const { return std::filesystem::exists(root_.path() / "record.jsonl"); }

  // What the last run saw.
  Json seen() const {
    std::string last;
    std::istringstream lines(read_text(root_.path() / "record.jsonl"));
    for (std::string line; std::getline(lines, line);) last = line;
    return Json::parse(last);
  }

  // No temporary file or directory and no child of the tool is left.
  bool left_nothing() const {
    const std::string launcher = binary().string();
    return entries(temp_.path()) == 0 &&
           halyn_testing::eventually([&] { return halyn_testing::processes_running_with(launcher).empty(); });
  }

 private:
  agents_fixtures::CleanEnvironment clean_;
  std::string tool_;
  halyn_testing::ScratchDir root_;
  halyn_testing::ScratchDir temp_;
  ScopedEnv tmpdir_;
  ScopedEnv pin_;
  ScopedEnv script_;
  ScopedEnv record_;
  std::vector<std::unique_ptr<ScopedEnv>> cleared_;
};

// Output lines as the fake's standard output.
inline std::string lines(std::initializer_list<std::string> items) {
  std::string text;
  for (const std::string& item : items) text += item + "\n";
  return text;
}

}  // namespace launch_fixtures
