// The Codex launch: its argument list, the isolated home and the login
// write-back, the mapping of its JSON Lines, and whole runs over the
// coding-agent stand-in that leave no temporary file or child behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "halyn/core/fault_injection_file_system.hpp"
#include "halyn/core/log.hpp"
#include "halyn/external_agents/runner/codex.hpp"
#include "halyn/testing/manual_clock.hpp"
#include "launch_fixtures.hpp"

namespace codex_launch_test {

using namespace halyn_external_agents;
using agents_fixtures::run;
using halyn_core::json::Json;
using halyn_testing::ScopedEnv;
using launch_fixtures::kPng;
using launch_fixtures::PinnedTool;

const std::vector<std::string> kFixed = {"exec", "--json", "--skip-git-repo-check", "--ephemeral", "--sandbox",
                                         "workspace-write"};

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(CodexArgs, FollowTheOptionsInTheirOrder) {
  auto root = agents_fixtures::tree();
  const auto png = agents_fixtures::write_file(root.path() / "a.png", kPng);
  const auto big = root.path() / "big.png";
  std::filesystem::resize_file(agents_fixtures::write_file(big, ""), 33'554'433);
  const std::vector<std::string> features = codex_personal_features_off();
  ASSERT_EQ(features.size(), 24u);
  EXPECT_EQ(features[0], "-c");
  EXPECT_EQ(features[1], "features.apps=false");
  EXPECT_EQ(features[23], "features.image_generation=false");
  struct Case {
    const char* name;
    InvokeOptions options;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"none", {}, joined({kFixed, {"-"}})},
      {"configuration isolated, endpoint not passed",
       {.isolate_config = true, .mcp_endpoint = "http://h/mcp"},
       joined({kFixed, {"--ignore-user-config", "-c", R"(web_search="live")"}, features, {"-"}})},
      {"network isolated",
       {.isolate_network = true, .isolate_config = true},
       joined({kFixed,
               {"--ignore-user-config", "-c", R"(web_search="disabled")", "-c",
                "sandbox_workspace_write.network_access=false"},
               features,
               {"-"}})},
      {"model untrimmed, directory", {.cwd = "/w", .model = " o3 "}, joined({kFixed, {"-m", " o3 ", "--cd", "/w", "-"}})},
      {"blank model", {.model = "  "}, joined({kFixed, {"-"}})},
      {"endpoint with a quote and a backslash",
       {.mcp_endpoint = R"(http://h/"x\y?a=1)"},
       joined({kFixed, {"-c", R"(mcp_servers.halyn={type="http",url="http://h/\"x\\y?a=1&halyn-mcp-mode=batch"})", "-"}})},
      {"a directory, a file past the cap, an image",
       {.attachments = {{.path = root.path()}, {.path = big}, {.path = png}}},
       joined({kFixed, {"--image", png.string(), "-"}})},
  };
  for (const Case& c : cases) EXPECT_EQ(build_codex_args(c.options, c.options.mcp_endpoint), c.args) << c.name;
}

TEST(CodexItems, MapToToolCalls) {
  struct Case {
    const char* name;
    Json item;
    std::string tool;
    Json input;
    std::optional<std::pair<std::string, bool>> result;
  };
  const std::vector<Case> cases = {
      {"command failed by its code",
       {{"type", "command_execution"}, {"id", "c1"}, {"command", "ls"}, {"exit_code", 2}, {"status", "completed"},
        {"aggregated_output", "out"}},
       "command_execution", {{"command", "ls"}}, std::pair<std::string, bool>{"out", true}},
      {"command failed by its status",
       {{"type", "command_execution"}, {"exit_code", 0}, {"status", "failed"}},
       "command_execution", {{"command", nullptr}}, std::pair<std::string, bool>{"", true}},
      {"command without a code", {{"type", "command_execution"}, {"status", "completed"}}, "command_execution",
       {{"command", nullptr}}, std::pair<std::string, bool>{"", false}},
      {"mcp call without server or tool", {{"type", "mcp_tool_call"}, {"status", "completed"}}, "mcp.call", nullptr,
       std::pair<std::string, bool>{"completed", false}},
      {"mcp call with an error string",
       {{"type", "mcp_tool_call"}, {"server", "s"}, {"tool", "t"}, {"arguments", {{"a", 1}}}, {"error", "x"},
        {"result", 1}},
       "s.t", {{"a", 1}}, std::pair<std::string, bool>{"\"x\"", true}},
      {"mcp call with a result", {{"type", "mcp_tool_call"}, {"result", {{"ok", true}}}}, "mcp.call", nullptr,
       std::pair<std::string, bool>{R"({"ok":true})", false}},
      {"file change declined", {{"type", "file_change"}, {"changes", Json::array()}, {"status", "declined"}},
       "file_change", {{"changes", Json::array()}}, std::pair<std::string, bool>{"declined", true}},
      {"todo list", {{"type", "todo_list"}, {"id", "t"}, {"items", Json::array({1})}}, "todo_list",
       {{"items", Json::array({1})}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CodexToolCall call = codex_item_call(std::string(c.item["type"]), c.item);
    EXPECT_EQ(call.name, c.tool);
    EXPECT_EQ(call.input, c.input);
    ASSERT_EQ(call.result.has_value(), c.result.has_value());
    if (c.result) {
      EXPECT_EQ(call.result->content, c.result->first);
      EXPECT_EQ(call.result->is_error, c.result->second);
    }
  }
  const std::string long_output(5000, 'o');
  CodexToolCall capped = codex_item_call("command_execution", {{"aggregated_output", long_output}});
  EXPECT_EQ(capped.result->content, cap_tail(long_output));
}

class CodexTool : public ::testing::Test {
 protected:
  InvokeOutcome launch(InvokeOptions options, EventEmitter emitter = nullptr) {
    InvokeServices services;
    services.clock = &clock_;
    return run(invoke_codex(tool_.binary(), "TASK", std::move(options), std::move(emitter), nullptr, services));
  }
  // The user's login, in its own Codex home.
  std::filesystem::path login(std::string_view bytes, mode_t mode = 0600) {
    const auto path = agents_fixtures::write_file(tool_.root() / "user" / ".codex" / "auth.json", bytes, mode);
    home_.emplace("HOME", (tool_.root() / "user").c_str());
    return path;
  }
  PinnedTool tool_{"HALYN_CODEX_BIN", "codex"};
  halyn_testing::ManualClock clock_;
  std::optional<ScopedEnv> home_;
};

const std::string kMessage = R"({"type":"item.completed","item":{"type":"agent_message","text":"ok"}})" "\n";

TEST_F(CodexTool, PlainRunSeesTheTaskAndNoHome) {
  tool_.answer({{"stdout", kMessage}});
  const auto png = agents_fixtures::write_file(tool_.root() / "a.png", kPng);
  auto outcome = launch({.attachments = {{.path = tool_.root()}, {.path = tool_.root() / "absent"}, {.path = png}}});
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->answer, "ok");
  EXPECT_EQ(outcome->dropped_attachments, 2u);
  const Json seen = tool_.seen();
  EXPECT_EQ(seen["stdin"], "TASK");
  EXPECT_EQ(seen["env"]["HALYN_INVOKED_BY"], "codex");
  EXPECT_FALSE(seen["env"].contains("CODEX_HOME"));
  EXPECT_TRUE(tool_.left_nothing());
}

TEST_F(CodexTool, IsolatedHomeHoldsOnlyTheLogin) {
  tool_.answer({{"stdout", kMessage}});
  struct Case {
    const char* name;
    bool api_key;
    bool user_login;
    Json entries;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"API key, no login", true, false, Json::object(), std::nullopt},
      {"no key, no home", false, false, nullptr, "subprocess setup failed: " + std::string(codex_text::kNoLogin)},
      {"the user's login", false, true, {{"auth.json", {{"mode", "0o777"}, {"link", "LOGIN"}}}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(tool_.root() / "record.jsonl");
    ScopedEnv key("CODEX_API_KEY", c.api_key ? "x" : nullptr);
    std::string source;
    if (c.user_login) source = login("{\"t\":1}").string();
    auto outcome = launch({.isolate_config = true});
    home_.reset();
    EXPECT_TRUE(tool_.left_nothing());
    if (c.error) {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().message, *c.error);
      EXPECT_FALSE(tool_.ran());
      continue;
    }
    ASSERT_TRUE(outcome) << outcome.error().message;
    const Json dirs = tool_.seen()["dirs"];
    ASSERT_TRUE(dirs.contains("CODEX_HOME"));
    EXPECT_EQ(dirs["CODEX_HOME"]["mode"], "0o700");
    Json expected = c.entries;
    if (c.user_login) expected["auth.json"]["link"] = source;
    EXPECT_EQ(dirs["CODEX_HOME"]["entries"], expected);
  }
}

TEST_F(CodexTool, RefreshedLoginGoesBackUnlessTheUserChangedIt) {
  struct Case {
    const char* name;
    bool user_file_is_link;
    bool user_changes_it;
    std::string user_bytes_after;
    std::size_t warnings;
  };
  const std::vector<Case> cases = {
      {"written back", false, false, "refreshed", 0},
      {"the user logged in again", false, true, "mine", 1},
      {"through the user's link", true, false, "refreshed", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(tool_.root() / "user");
    std::filesystem::path target = login("old", 0640);
    std::filesystem::path source = target;
    if (c.user_file_is_link) {
      target = agents_fixtures::write_file(tool_.root() / "user" / "kept" / "real.json", "old", 0640);
      std::filesystem::remove(source);
      std::filesystem::create_symlink(target, source);
    }
    Json answer = {{"stdout", kMessage}, {"replace_auth", "refreshed"}};
    if (c.user_changes_it) answer["write_files"] = {{target.string(), "mine"}};
    tool_.answer(answer);
    halyn_core::log::ScopedCapture capture;
    auto outcome = launch({.isolate_config = true});
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(launch_fixtures::read_text(target), c.user_bytes_after);
    EXPECT_EQ(launch_fixtures::mode_of(target), 0640u);
    EXPECT_EQ(std::filesystem::is_symlink(source), c.user_file_is_link);
    // No temporary file is left beside the login.
    EXPECT_EQ(launch_fixtures::entries(target.parent_path()), 1u);
    EXPECT_EQ(capture.sink().find("halyn_external_agents::runner", codex_text::kUserLoginChanged).size(), c.warnings);
    EXPECT_TRUE(tool_.left_nothing());
  }
}

TEST_F(CodexTool, AFailedWriteBackLeavesTheUsersLoginWhole) {
  const auto source = login("old-login", 0600);
  halyn_core::FaultInjectionFileSystem fs(tool_.root());
  {
    auto home = IsolatedCodexHome::prepare(tool_.root() / "user", fs);
    ASSERT_TRUE(home) << home.error().message;
    // The tool's refresh replaces the link with a file of its own.
    std::filesystem::remove(home->path() / "auth.json");
    agents_fixtures::write_file(home->path() / "auth.json", "refreshed");
    fs.inject({.call = halyn_core::FsCall::write, .error = ENOSPC});
    halyn_core::log::ScopedCapture capture;
    home = std::unexpected(halyn_core::make_error(InvokeErrc::setup, "released"));
    auto warned = capture.sink().find("halyn_external_agents::runner", codex_text::kWriteBackFailed);
    EXPECT_EQ(warned.size(), 1u);
  }
  EXPECT_EQ(launch_fixtures::read_text(source), "old-login");
  EXPECT_EQ(launch_fixtures::entries(source.parent_path()), 1u);
  EXPECT_TRUE(tool_.left_nothing());
}

TEST_F(CodexTool, EventsMapOntoTheStreamShapes) {
  using Lines = std::initializer_list<std::string>;
  struct Case {
    const char* name;
    std::string output;
    int exit;
    std::string answer;
    std::optional<std::string> session;
    std::vector<std::string> events;  // "init:<session>", "error", "text", "tool_use:<name>", "result:<is_error>"
  };
  const std::vector<Case> cases = {
      {"two threads",
       launch_fixtures::lines(Lines{R"({"type":"thread.started","thread_id":"t1"})",
                                    R"({"type":"thread.started","thread_id":"t2"})", kMessage.substr(0, kMessage.size() - 1)}),
       0, "ok", "t1", {"init:t1", "init:t1", "text"}},
      {"messages in order",
       launch_fixtures::lines(Lines{R"({"type":"item.completed","item":{"type":"agent_message","text":"a"}})",
                                    R"({"type":"item.completed","item":{"type":"error","message":"m"}})",
                                    R"({"type":"item.completed","item":{"type":"agent_message","text":"b"}})"}),
       0, "ab", std::nullopt, {"text", "error", "text"}},
      {"tool items",
       launch_fixtures::lines(Lines{
           R"({"type":"item.completed","item":{"type":"command_execution","exit_code":2,"status":"completed"}})",
           R"({"type":"item.completed","item":{"type":"my_tool","name":"x","input":{"a":1}}})",
           R"({"type":"item.completed","item":{"type":"reasoning","text":"r"}})", kMessage.substr(0, kMessage.size() - 1)}),
       0, "ok", std::nullopt, {"tool_use:command_execution", "result:true", "tool_use:x", "text"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tool_.answer({{"stdout", c.output}, {"exit", c.exit}});
    launch_fixtures::Emitted emitted;
    auto outcome = launch({}, emitted.emitter());
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome->answer, c.answer);
    EXPECT_EQ(outcome->session_id, c.session);
    std::vector<std::string> names;
    for (const StreamEvent& event : *emitted.events) {
      if (const auto* system = std::get_if<stream_event::System>(&event)) {
        names.push_back(system->data.subtype == "init" ? "init:" + system->data.session_id : system->data.subtype);
      } else if (const auto* assistant = std::get_if<stream_event::Assistant>(&event)) {
        const Json& block = assistant->data.message["content"][0];
        names.push_back(block["type"] == "text" ? "text" : "tool_use:" + std::string(block["name"]));
      } else if (const auto* user = std::get_if<stream_event::User>(&event)) {
        names.push_back(std::string("result:") + (user->data.message["content"][0]["is_error"] ? "true" : "false"));
      }
    }
    EXPECT_EQ(names, c.events);
    EXPECT_TRUE(tool_.left_nothing());
  }
  tool_.answer({{"stdout", launch_fixtures::lines(Lines{R"({"type":"item.completed","item":{"type":"my_tool","name":"x","input":{"a":1}}})"})}});
  auto tool_use = launch({});
  ASSERT_TRUE(tool_use);
  ASSERT_EQ(tool_use->tool_uses.size(), 1u);
  EXPECT_EQ(tool_use->tool_uses[0].name, "x");
  EXPECT_EQ(tool_use->tool_uses[0].input, Json({{"a", 1}}));
  EXPECT_EQ(tool_use->tool_calls, 1u);
}

TEST_F(CodexTool, NoAgentMessageStandsWhateverTheExit) {
  for (int exit : {0, 1}) {
    tool_.answer({{"stdout", "not json\n{broken\n"}, {"stderr", "boom"}, {"exit", exit}});
    auto outcome = launch({});
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(write_result(*outcome),
              R"({"answer":"","turns":0,"tool_calls":0,"tool_uses":[],"duration_ms":0,"is_error":true,"error":"codex produced no agent_message"})")
        << exit;
  }
  tool_.answer({{"stdout", launch_fixtures::lines({R"({"type":"turn.started"})", R"({"type":"turn.started"})", kMessage.substr(0, kMessage.size() - 1)})}, {"exit", 4}, {"stderr", "late"}});
  auto failed = launch({});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->turns, 2u);
  EXPECT_EQ(failed->error, "exit code 4: late");
}

TEST_F(CodexTool, AToolThatNeverReadsItsInputStillTimesOut) {
  tool_.answer({{"stdin", "unread"}, {"sleep", 600}});
  InvokeOptions options{.timeout_secs = 1};
  auto outcome = run(invoke_codex(tool_.binary(), std::string(1 << 20, 't'), options, nullptr, nullptr, {}));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "subprocess timed out after 1s");
  EXPECT_TRUE(tool_.left_nothing());
}

}  // namespace codex_launch_test
