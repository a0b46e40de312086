// The Claude Code launch: its argument list, MCP file, isolation and input
// message, and whole runs over the coding-agent stand-in, each of which
// leaves no temporary file or directory and no child behind.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "halyn/core/base64.hpp"
#include "halyn/core/fault_injection_file_system.hpp"
#include "halyn/external_agents/runner/claude_code.hpp"
#include "launch_fixtures.hpp"

namespace claude_code_launch_test {

using namespace halyn_external_agents;
using agents_fixtures::run;
using halyn_core::json::Json;
using halyn_testing::ScopedEnv;
using launch_fixtures::kPng;
using launch_fixtures::PinnedTool;

const std::vector<std::string> kFixed = {"-p", "--output-format", "stream-json", "--input-format", "stream-json",
                                         "--verbose"};

std::vector<std::string> with(std::vector<std::string> more) {
  std::vector<std::string> all = kFixed;
  all.insert(all.end(), more.begin(), more.end());
  return all;
}

class ClaudeTool : public ::testing::Test {
 protected:
  InvokeOutcome launch(std::string task, InvokeOptions options, EventEmitter emitter = nullptr) {
    return run(invoke_claude_code(tool_.binary(), std::move(task), std::move(options), std::move(emitter), nullptr));
  }
  PinnedTool tool_{"HALYN_CLAUDE_CODE_BIN", "claude"};
};

TEST(ClaudeArgs, FollowTheOptionsInTheirOrder) {
  struct Case {
    const char* name;
    InvokeOptions options;
    std::optional<std::filesystem::path> mcp;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"none", {}, std::nullopt, kFixed},
      {"blank model", {.model = "  "}, std::nullopt, kFixed},
      {"model kept untrimmed, tools, turns, file",
       {.allowed_tools = std::vector<std::string>{"Read", "Bash"}, .max_turns = 4, .model = " m "},
       "/t/c.json",
       with({"--model", " m ", "--allowed-tools", "Read Bash", "--max-turns", "4", "--mcp-config", "/t/c.json"})},
      {"no tools at all", {.allowed_tools = std::vector<std::string>{}}, std::nullopt, with({"--allowed-tools", ""})},
      {"isolated: the file is not passed",
       {.isolate_network = true},
       "/t/c.json",
       with({"--setting-sources", "project,local", "--permission-mode", "acceptEdits", "--strict-mcp-config",
             "--disallowedTools", "WebFetch", "WebSearch", "--settings", std::string(kClaudeIsolationSettings)})},
  };
  for (const Case& c : cases) EXPECT_EQ(build_claude_args(c.options, c.mcp), c.args) << c.name;
  EXPECT_EQ(kClaudeIsolationSettings.size(), 150u);
}

TEST(ClaudeIsolation, SignsInFromTheEnvironmentAlone) {
  agents_fixtures::CleanEnvironment clean;
  struct Case {
    const char* variable;
    const char* value;
    bool passes;
  };
  const std::vector<Case> cases = {
      {nullptr, nullptr, false},
      {"ANTHROPIC_API_KEY", "k", true},
      {"ANTHROPIC_API_KEY", "", false},
      {"ANTHROPIC_AUTH_TOKEN", "t", true},
      {"CLAUDE_CODE_USE_VERTEX", " TRUE ", true},
      {"CLAUDE_CODE_USE_VERTEX", "on", false},
      {"CLAUDE_CODE_USE_BEDROCK", "1", true},
      {"CLAUDE_CODE_USE_FOUNDRY", "Yes", true},
      {"CLAUDE_CODE_USE_FOUNDRY", "\xff", false},
  };
  for (const char* name : {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "CLAUDE_CODE_USE_BEDROCK",
                           "CLAUDE_CODE_USE_VERTEX", "CLAUDE_CODE_USE_FOUNDRY"}) {
    ::unsetenv(name);
  }
  for (const Case& c : cases) {
    std::optional<ScopedEnv> set;
    if (c.variable) set.emplace(c.variable, c.value);
    auto checked = claude_isolation_auth();
    EXPECT_EQ(checked.has_value(), c.passes) << (c.variable ? c.variable : "none") << "=" << (c.value ? c.value : "");
    if (!checked) {
      EXPECT_EQ(checked.error().message, "subprocess setup failed: " + std::string(claude_text::kNoIsolationLogin));
    }
  }
}

TEST(McpConfig, FileIsPrivateExclusiveAndRemovedOnFailure) {
  auto root = agents_fixtures::tree();
  const mode_t old_mask = ::umask(0);
  auto written = write_mcp_config("http://h/mcp", std::nullopt, root.path());
  ::umask(old_mask);
  ASSERT_TRUE(written) << written.error().message;
  ASSERT_TRUE(written->has_value());
  const std::filesystem::path path = (*written)->path();
  EXPECT_EQ(path.parent_path(), root.path());
  EXPECT_TRUE(path.filename().string().starts_with("halyn-mcp-config-"));
  EXPECT_EQ(path.filename().string().size(), std::string("halyn-mcp-config-XXXXXX.json").size());
  EXPECT_EQ(launch_fixtures::mode_of(path), 0600u);
  EXPECT_EQ(launch_fixtures::read_text(path),
            R"({"mcpServers":{"halyn":{"type":"http","url":"http://h/mcp?halyn-mcp-mode=batch"}}})");
  written->reset();
  EXPECT_FALSE(std::filesystem::exists(path));

  auto queried = write_mcp_config("http://h/mcp?a=1", std::nullopt, root.path());
  ASSERT_TRUE(queried && queried->has_value());
  EXPECT_NE(launch_fixtures::read_text((*queried)->path()).find("mcp?a=1&halyn-mcp-mode=batch"), std::string::npos);
  queried->reset();

  for (const std::optional<std::string>& none : {std::optional<std::string>(), std::optional<std::string>("")}) {
    auto nothing = write_mcp_config(none, std::nullopt, root.path());
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(nothing->has_value());
  }

  halyn_core::FaultInjectionFileSystem fs(root.path());
  fs.inject({.call = halyn_core::FsCall::write, .error = ENOSPC});
  auto full = write_mcp_config("http://h/mcp", std::nullopt, root.path(), fs);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message, "subprocess setup failed: mcp config write: No space left on device");
  EXPECT_EQ(launch_fixtures::entries(root.path()), 0u);

  agents_fixtures::write_file(root.path() / "blocked", "");
  auto no_dir = write_mcp_config("http://h/mcp", root.path() / "blocked" / "sub", root.path());
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().message, "subprocess setup failed: mcp config dir: File exists");
}

TEST(UserMessage, TextOrBlocksOfAcceptedImages) {
  auto root = agents_fixtures::tree();
  const auto png = agents_fixtures::write_file(root.path() / "shot.png", kPng);
  const auto text = agents_fixtures::write_file(root.path() / "notes.png", "plain words");
  const Json image = {{"type", "image"},
                      {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", halyn_core::encode_base64(kPng)}}}};
  struct Case {
    const char* name;
    std::string task;
    std::vector<ImageAttachment> attachments;
    Json content;
    std::uint32_t images;
  };
  const std::vector<Case> cases = {
      {"no attachments", "TASK", {}, "TASK", 0},
      {"an image and a text file",
       "look",
       {{.path = png, .media_type = "image/jpeg"}, {.path = text}},
       Json::array({{{"type", "text"}, {"text", "look"}}, image}),
       1},
      {"empty task, one image", "", {{.path = png}}, Json::array({image}), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UserMessage message = build_user_message(c.task, c.attachments);
    ASSERT_TRUE(message.text.ends_with("\n"));
    EXPECT_EQ(message.text.find('\n'), message.text.size() - 1);
    const Json expected = {{"type", "user"}, {"message", {{"role", "user"}, {"content", c.content}}}};
    // Compact and sorted: written again from its value, the line is the same.
    EXPECT_EQ(message.text, halyn_core::json::write(expected) + "\n");
    EXPECT_EQ(message.images, c.images);
  }
}

TEST_F(ClaudeTool, ReplayFoldsIntoTheResult) {
  tool_.answer({{"stdout",
                 launch_fixtures::lines({
                     R"({"type":"system","subtype":"init","session_id":"s1"})",
                     R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"a"}]},"session_id":"s1","uuid":"u1"})",
                     R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"b"}]},"session_id":"s1","uuid":"u2"})",
                     R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"c"}]},"session_id":"s1","uuid":"u3"})",
                     R"({"type":"result","subtype":"success","is_error":false,"result":"done","num_turns":7,"duration_ms":12,"session_id":"s1"})",
                 })}});
  launch_fixtures::Emitted emitted;
  auto outcome = launch("TASK", {}, emitted.emitter());
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(write_result(*outcome),
            R"({"answer":"done","session_id":"s1","turns":7,"tool_calls":0,"tool_uses":[],"duration_ms":12,"is_error":false})");
  EXPECT_EQ(emitted.events->size(), 5u);
  const Json seen = tool_.seen();
  EXPECT_EQ(seen["argv"], Json(kFixed));
  EXPECT_EQ(seen["stdin"], R"({"message":{"content":"TASK","role":"user"},"type":"user"})" "\n");
  EXPECT_EQ(seen["env"]["HALYN_INVOKED_BY"], "claude-code");
  EXPECT_FALSE(seen["env"].contains("CLAUDE_CONFIG_DIR"));
  EXPECT_TRUE(tool_.left_nothing());
}

TEST_F(ClaudeTool, IsolationAndTheMcpFile) {
  tool_.answer({{"stdout", R"({"type":"result","subtype":"success","is_error":false,"result":"ok","session_id":"s"})" "\n"}});
  const auto nested = tool_.root() / "mcp" / "two" / "levels";
  struct Case {
    const char* name;
    InvokeOptions options;
    const char* key;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"isolated with an endpoint", {.isolate_network = true, .mcp_endpoint = "http://h/mcp"}, "k", std::nullopt},
      {"isolated without a credential", {.isolate_network = true, .mcp_endpoint = "http://h/mcp"}, nullptr,
       "subprocess setup failed: " + std::string(claude_text::kNoIsolationLogin)},
      {"endpoint into a missing directory", {.mcp_endpoint = "http://h/mcp", .mcp_config_dir = nested}, nullptr,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(tool_.root() / "record.jsonl");
    ScopedEnv key("ANTHROPIC_API_KEY", c.key);
    auto outcome = launch("task", c.options);
    EXPECT_TRUE(tool_.left_nothing());
    if (c.error) {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().message, *c.error);
      EXPECT_FALSE(tool_.ran());
      continue;
    }
    ASSERT_TRUE(outcome) << outcome.error().message;
    const Json seen = tool_.seen();
    const auto& argv = seen["argv"];
    const bool passed_file = std::ranges::find(argv, Json("--mcp-config")) != argv.end();
    const bool strict = std::ranges::find(argv, Json("--strict-mcp-config")) != argv.end();
    const Json& dirs = seen["dirs"];
    if (c.options.isolate_network) {
      EXPECT_FALSE(passed_file);
      EXPECT_TRUE(strict);
      // The file and the configuration directory, both in the temporary
      // directory while the tool runs.
      ASSERT_TRUE(dirs.contains("CLAUDE_CONFIG_DIR"));
      EXPECT_EQ(dirs["CLAUDE_CONFIG_DIR"]["mode"], "0o700");
      EXPECT_TRUE(dirs["CLAUDE_CONFIG_DIR"]["entries"].empty());
      std::vector<std::string> names;
      for (const auto& [name, entry] : dirs["TMPDIR"]["entries"].items()) names.push_back(name);
      ASSERT_EQ(names.size(), 2u);
      EXPECT_TRUE(names[0].starts_with("halyn-claude-config-"));
      EXPECT_TRUE(names[1].starts_with("halyn-mcp-config-"));
      EXPECT_EQ(dirs["TMPDIR"]["entries"][names[1]]["mode"], "0o600");
    } else {
      EXPECT_TRUE(passed_file);
      EXPECT_FALSE(strict);
      const std::string path = *(std::ranges::find(argv, Json("--mcp-config")) + 1);
      EXPECT_EQ(std::filesystem::path(path).parent_path(), nested);
      EXPECT_EQ(seen["mcp_config"],
                R"({"mcpServers":{"halyn":{"type":"http","url":"http://h/mcp?halyn-mcp-mode=batch"}}})");
      EXPECT_TRUE(std::filesystem::is_directory(nested));
      EXPECT_EQ(launch_fixtures::entries(nested), 0u);
    }
  }
}

TEST_F(ClaudeTool, AttachmentsTheToolCannotTakeAreCounted) {
  tool_.answer({{"stdout", R"({"type":"result","subtype":"success","is_error":false,"result":"ok","session_id":"s"})" "\n"}});
  const auto png = agents_fixtures::write_file(tool_.root() / "a.png", kPng);
  const auto other = agents_fixtures::write_file(tool_.root() / "b.txt", "words");
  auto outcome = launch("look", {.attachments = {{.path = png}, {.path = other}}});
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->dropped_attachments, 1u);
  const Json message = Json::parse(std::string(tool_.seen()["stdin"]));
  EXPECT_EQ(message["message"]["content"].size(), 2u);
  EXPECT_TRUE(tool_.left_nothing());
}

TEST_F(ClaudeTool, ExitWithoutAResultIsTheChildsFailure) {
  tool_.answer({{"stdout", "not json\n"}, {"stderr", " broke \n"}, {"exit", 3}});
  auto outcome = launch("task", {});
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_TRUE(outcome->is_error);
  EXPECT_EQ(outcome->error, "exit code 3: broke");
  EXPECT_TRUE(tool_.left_nothing());
}

TEST_F(ClaudeTool, AToolThatNeverReadsItsInputStillTimesOut) {
  tool_.answer({{"stdin", "unread"}, {"sleep", 600}});
  auto outcome = launch(std::string(1 << 20, 't'), {.timeout_secs = 1});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "subprocess timed out after 1s");
  EXPECT_TRUE(tool_.left_nothing());
}

}  // namespace claude_code_launch_test
