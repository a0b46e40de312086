// The mini-swe-agent launch: its argument list, the refusal without a
// model, its warnings, the scoring of trajectories (the sample files kept
// beside these tests among them) and whole runs over the coding-agent
// stand-in that leave no temporary directory or child behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "halyn/core/log.hpp"
#include "halyn/external_agents/runner/mini_swe_agent.hpp"
#include "launch_fixtures.hpp"

namespace mini_swe_agent_launch_test {

using namespace halyn_external_agents;
using agents_fixtures::run;
using halyn_core::json::Json;
using halyn_testing::ScopedEnv;
using launch_fixtures::PinnedTool;

std::filesystem::path samples() { return std::filesystem::path(HALYN_SOURCE_DIR) / kSampleTrajectories; }

TEST(MiniArgs, FollowTheOptionsInTheirOrder) {
  const std::filesystem::path p = "/t/run.traj.json";
  const std::vector<std::string> head = {"--agent-class", "default", "-c", "mini.yaml"};
  auto tail = [&](std::vector<std::string> middle) {
    std::vector<std::string> all = head;
    all.insert(all.end(), middle.begin(), middle.end());
    all.insert(all.end(), {"-o", p.string(), "-t", "task"});
    return all;
  };
  struct Case {
    const char* name;
    InvokeOptions options;
    std::optional<std::uint64_t> timeout;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"model and 300 s",
       {.model = "anthropic/claude-x"},
       300,
       tail({"-c", "agent.cost_limit=3", "-c", "agent.wall_time_limit_seconds=285", "-m", "anthropic/claude-x"})},
      {"an OpenAI model",
       {.model = " OpenAI/gpt-x"},
       std::nullopt,
       tail({"-c", "agent.cost_limit=3", "-m", " OpenAI/gpt-x", "--model-class", "litellm_response"})},
      {"the bare prefix", {.model = "openai/"}, std::nullopt,
       tail({"-c", "agent.cost_limit=3", "-m", "openai/", "--model-class", "litellm_response"})},
      {"a step limit", {.max_turns = 40}, std::nullopt,
       tail({"-c", "agent.step_limit=40", "-c", "agent.cost_limit=3"})},
      {"no step limit of 0", {.max_turns = 0}, std::nullopt, tail({"-c", "agent.cost_limit=3"})},
      {"16 s", {}, 16, tail({"-c", "agent.cost_limit=3", "-c", "agent.wall_time_limit_seconds=1"})},
      {"17 s", {}, 17, tail({"-c", "agent.cost_limit=3", "-c", "agent.wall_time_limit_seconds=2"})},
      {"10 s", {}, 10, tail({"-c", "agent.cost_limit=3", "-c", "agent.wall_time_limit_seconds=1"})},
  };
  for (const Case& c : cases) EXPECT_EQ(build_mini_swe_agent_args(c.options, "task", p, c.timeout), c.args) << c.name;
}

Json trajectory(std::string exit_status, Json messages, std::string submission = "", Json api_calls = 3) {
  return {{"info", {{"exit_status", std::move(exit_status)}, {"submission", std::move(submission)},
                    {"model_stats", {{"api_calls", std::move(api_calls)}}}}},
          {"messages", std::move(messages)}};
}

Json action_message() { return {{"role", "assistant"}, {"content", "c"}, {"extra", {{"actions", Json::array({{{"command", "ls"}}})}}}}; }

TEST(MiniTrajectory, ScoresTheRun) {
  const std::string limited = "mini-swe-agent ended with exit_status `LimitsExceeded` after 3 model call(s) instead of submitting: limit";
  const Json exit_limit = {{"role", "exit"}, {"content", " limit "}};
  struct Case {
    const char* name;
    std::string text;
    std::string answer;
    std::uint32_t turns;
    std::size_t uses;
    std::optional<std::string> result_error;
    std::optional<std::string> failure;
  };
  const std::string long_exit(700, 'x');
  const std::vector<Case> cases = {
      {"empty submission, last assistant words",
       trajectory("Submitted", Json::array({action_message(), {{"role", "assistant"}, {"content", "I fixed it"}}})).dump(),
       "I fixed it", 3, 1, std::nullopt, std::nullopt},
      {"limits exceeded after acting", trajectory("LimitsExceeded", Json::array({action_message(), exit_limit})).dump(),
       "c", 3, 1, limited, std::nullopt},
      {"limits exceeded without acting",
       trajectory("LimitsExceeded", Json::array({{{"role", "assistant"}, {"content", "  "}}, exit_limit})).dump(), "", 0,
       0, std::nullopt, "subprocess setup failed: " + limited + " \u2014 no action ran, so no work exists to score"},
      {"blank exit status", trajectory("  ", Json::array()).dump(), "", 0, 0, std::nullopt,
       "subprocess setup failed: " + fmt::format(mini_text::kNoExitStatus, kSampleTrajectories)},
      {"api calls not a count", trajectory("Submitted", Json::array(), "s", 2.5).dump(), "s", 0, 0, std::nullopt,
       std::nullopt},
      {"a long exit text",
       trajectory("Stopped", Json::array({action_message(), {{"role", "exit"}, {"content", long_exit}}})).dump(), "c", 3,
       1,
       "mini-swe-agent ended with exit_status `Stopped` after 3 model call(s) instead of submitting: " +
           std::string(600, 'x') + "\u2026 (truncated)",
       std::nullopt},
      {"not JSON", "{", "", 0, 0, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InvokeOutcome scored = parse_mini_trajectory(c.text, 5);
    if (std::string_view(c.name) == "not JSON") {
      ASSERT_FALSE(scored);
      EXPECT_TRUE(scored.error().message.starts_with("subprocess setup failed: mini-swe-agent's trajectory file is not valid JSON ("));
      continue;
    }
    if (c.failure) {
      ASSERT_FALSE(scored);
      EXPECT_EQ(scored.error().message, *c.failure);
      continue;
    }
    ASSERT_TRUE(scored) << scored.error().message;
    EXPECT_EQ(scored->answer, c.answer);
    EXPECT_EQ(scored->turns, c.turns);
    EXPECT_EQ(scored->tool_uses.size(), c.uses);
    EXPECT_EQ(scored->tool_calls, c.uses);
    EXPECT_EQ(scored->is_error, c.result_error.has_value());
    EXPECT_EQ(scored->error, c.result_error);
    EXPECT_EQ(scored->duration_ms, 5u);
  }
}

TEST(MiniTrajectory, SampleFilesHaveTheShapeTheErrorPointsTo) {
  auto submitted = parse_mini_trajectory(launch_fixtures::read_text(samples() / "submitted.traj.json"), 9);
  ASSERT_TRUE(submitted) << submitted.error().message;
  EXPECT_EQ(submitted->answer, "done");
  EXPECT_EQ(submitted->turns, 7u);
  ASSERT_EQ(submitted->tool_uses.size(), 2u);
  EXPECT_EQ(submitted->tool_uses[0].name, "bash");
  EXPECT_EQ(submitted->tool_uses[0].id, "call_1");
  EXPECT_EQ(submitted->tool_uses[1].input, Json({{"command", "sed -i s/a/b/ src/x.py"}, {"tool_call_id", "call_2"}}));
  EXPECT_EQ(submitted->total_cost_usd, 0.25);
  EXPECT_FALSE(submitted->is_error);

  auto limited = parse_mini_trajectory(launch_fixtures::read_text(samples() / "limits_exceeded.traj.json"), 9);
  ASSERT_TRUE(limited) << limited.error().message;
  EXPECT_EQ(limited->error,
            "mini-swe-agent ended with exit_status `LimitsExceeded` after 3 model call(s) instead of submitting: limit");
  EXPECT_EQ(limited->total_cost_usd, 3.0);
  EXPECT_EQ(limited->tool_uses[0].id, "");
}

class MiniTool : public ::testing::Test {
 protected:
  InvokeOutcome launch(InvokeOptions options, EventEmitter emitter = nullptr) {
    return run(invoke_mini_swe_agent(tool_.binary(), "task", std::move(options), std::move(emitter), nullptr));
  }
  PinnedTool tool_{"HALYN_MINI_SWE_AGENT_BIN", "mini-swe-agent"};
};

TEST_F(MiniTool, RefusesWithoutAModelBeforeMakingAnything) {
  tool_.answer({{"trajectory", Json::parse(launch_fixtures::read_text(samples() / "submitted.traj.json"))}});
  auto refused = launch({.model = "  "});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "subprocess setup failed: " + std::string(mini_text::kNoModel));
  EXPECT_FALSE(tool_.ran());
  EXPECT_TRUE(tool_.left_nothing());

  ScopedEnv empty_model("MSWEA_MODEL_NAME", "");
  halyn_core::log::ScopedCapture capture;
  launch_fixtures::Emitted emitted;
  auto ran = launch({.allowed_tools = std::vector<std::string>{}, .mcp_endpoint = "http://h/mcp",
                     .attachments = {{.path = "/a.png"}, {.path = "/b.png"}}},
                    emitted.emitter());
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(ran->answer, "done");
  EXPECT_EQ(ran->dropped_attachments, 2u);
  EXPECT_EQ(emitted.events->size(), 1u);
  for (std::string_view warning : {mini_text::kMcpIgnored, mini_text::kToolsIgnored, mini_text::kNoImages}) {
    EXPECT_EQ(capture.sink().find("halyn_external_agents::runner", warning).size(), 1u) << warning;
  }
  const Json seen = tool_.seen();
  EXPECT_EQ(std::ranges::find(seen["argv"], Json("-m")), seen["argv"].end());
  EXPECT_EQ(seen["env"]["MSWEA_CONFIGURED"], "true");
  EXPECT_EQ(seen["env"]["MSWEA_SILENT_STARTUP"], "1");
  EXPECT_EQ(seen["env"]["HALYN_INVOKED_BY"], "mini-swe-agent");
  EXPECT_EQ(seen["stdin"], "");
  EXPECT_TRUE(tool_.left_nothing());
}

std::string numbered(std::size_t from, std::size_t to) {
  std::string text;
  for (std::size_t i = from; i <= to; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

TEST_F(MiniTool, EndsFromTheTrajectoryAndTheExit) {
  const Json submitted = Json::parse(launch_fixtures::read_text(samples() / "submitted.traj.json"));
  struct Case {
    const char* name;
    Json answer;
    std::optional<std::string> result_error;
    std::optional<std::string> failure_end;
  };
  const std::vector<Case> cases = {
      {"submitted but failed", {{"trajectory", submitted}, {"exit", 2}, {"stderr", " boom \n"}},
       "mini-swe-agent submitted but exited 2: boom", std::nullopt},
      {"no trajectory after 20 lines", {{"exit", 1}, {"stderr", numbered(1, 20)}}, std::nullopt,
       "it exited before the agent loop started: " + numbered(9, 20).substr(0, numbered(9, 20).size() - 1)},
      {"no trajectory, nothing said", {{"exit", 1}}, std::nullopt, "it exited before the agent loop started: exit code 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tool_.answer(c.answer);
    auto outcome = launch({.model = "m"});
    EXPECT_TRUE(tool_.left_nothing());
    if (c.failure_end) {
      ASSERT_FALSE(outcome);
      const std::string& text = outcome.error().message;
      EXPECT_TRUE(text.starts_with("subprocess setup failed: mini-swe-agent wrote no trajectory to " +
                                   tool_.temp().string() + "/.tmp"))
          << text;
      EXPECT_NE(text.find("/run.traj.json (No such file or directory)"), std::string::npos) << text;
      EXPECT_TRUE(text.ends_with(*c.failure_end)) << text;
      continue;
    }
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome->error, c.result_error);
  }
}

TEST_F(MiniTool, OutputIsBoundedToTheTailThatExplainsTheEnd) {
  // 1 MB of standard error whose last 12 lines lie in its last 262,144
  // bytes, behind 20 MB of standard output nobody reads.
  const std::string standard_error = std::string(1'000'000, 'e') + "\n" + numbered(1, 30);
  tool_.answer({{"stdout", std::string(20'000'000, 'o')}, {"stderr", standard_error}, {"exit", 1}});
  auto outcome = launch({.model = "m"});
  ASSERT_FALSE(outcome);
  const std::string tail = numbered(19, 30);
  EXPECT_TRUE(outcome.error().message.ends_with(tail.substr(0, tail.size() - 1))) << outcome.error().message.substr(0, 300);
  EXPECT_TRUE(tool_.left_nothing());
}

}  // namespace mini_swe_agent_launch_test
