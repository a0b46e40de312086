// The Codex command-line dispatch against the fake tool: what it is given,
// what is refused before it starts, how its failures read, and what is left
// behind (nothing: no process, no scratch directory).
#include "engine/dispatch_codex.hpp"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "halyn/core/json.hpp"
#include "halyn/core/log.hpp"
#include "halyn/inference/backend/codex_cli.hpp"
#include "halyn/testing/file_fixtures.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"
#include "halyn/testing/fake_coding_agent.hpp"
#include "run_awaitable.hpp"

namespace dispatch_codex_test {

namespace json = halyn_core::json;
using halyn_inference::dispatch::CodexOutput;
using halyn_inference::dispatch::CodexRunOptions;
using halyn_inference::tasks::generate::GenerateRequest;

constexpr std::string_view kNoticeWarning =
    "Codex text-only generation completed with a disabled-capability startup notice";

halyn_inference::schema::ModelSchema codex_row() {
  halyn_inference::schema::ModelSchema row;
  row.id = "codex/gpt-5.6-sol";
  row.name = "gpt-5.6-sol";
  row.source = halyn_inference::schema::ModelSource::CodexCli{"gpt-5.6-sol:high"};
  return row;
}

GenerateRequest prompt(std::string text) {
  GenerateRequest request;
  request.prompt = std::move(text);
  return request;
}

// Alive and neither a zombie nor dead.
bool alive(pid_t pid) {
  const std::string stat = halyn_testing::read_file(fmt::format("/proc/{}/stat", pid));
  const auto close = stat.rfind(") ");
  if (close == std::string::npos || stat.size() <= close + 2) return false;
  const char state = stat[close + 2];
  return state != 'Z' && state != 'X';
}

// Waits until `pid` is no longer alive: a KILL is delivered
// asynchronously. The bound only guards against a hang.
bool ends(pid_t pid) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (alive(pid)) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A scratch directory holding the launcher, selected as the tool, with the
// fake's record going to record.json and its answer read from answer.jsonl.
class CodexDispatch : public testing::Test {
 protected:
  CodexDispatch()
      : bin_("HALYN_CODEX_BIN", halyn_testing::write_fake_coding_agent(scratch_.path(), "codex-launcher").string()),
        record_("FAKE_CODEX_RECORD", (scratch_.path() / "record.json").string()),
        output_("FAKE_CODEX_OUTPUT", (scratch_.path() / "answer.jsonl").string()) {
    answer(R"({"type":"turn.started"})" "\n"
           R"({"type":"item.completed","item":{"type":"agent_message","text":"the answer"}})" "\n"
           R"({"type":"turn.completed","usage":{"input_tokens":7,"output_tokens":3}})" "\n");
  }

  void answer(const std::string& jsonl) { halyn_testing::write_file(scratch_.path() / "answer.jsonl", jsonl); }

  halyn_core::Result<CodexOutput, halyn_inference::InferenceError> run(
      const GenerateRequest& request, std::optional<std::string> context = std::nullopt,
      std::chrono::seconds limit = std::chrono::seconds(120)) {
    return inference_tests::run_awaitable(
        halyn_inference::dispatch::dispatch_codex(codex_row(), request, std::move(context), CodexRunOptions{limit}));
  }

  // What the fake recorded of its run, or null when it never ran.
  json::Json record() const {
    const auto path = scratch_.path() / "record.json";
    if (!std::filesystem::exists(path)) return nullptr;
    auto parsed = json::parse(halyn_testing::read_file(path));
    return parsed ? *parsed : json::Json(nullptr);
  }

  halyn_testing::ScratchDir scratch_;
  halyn_testing::ScopedEnv bin_;
  halyn_testing::ScopedEnv record_;
  halyn_testing::ScopedEnv output_;
};

TEST_F(CodexDispatch, StandardInputIsTheContextAndRequestOrThePromptAlone) {
  struct Case {
    const char* name;
    std::optional<std::string> context;
    std::optional<std::vector<json::Json>> tools;
    std::string stdin_text;
  };
  const Case cases[] = {
      {"context and prompt", "C", std::nullopt, "Context:\nC\n\nRequest:\nP"},
      {"blank context", " \n\t", std::nullopt, "P"},
      {"no context", std::nullopt, std::nullopt, "P"},
      {"an empty tool list is not proposal mode", "C", std::vector<json::Json>{}, "Context:\nC\n\nRequest:\nP"},
  };
  for (const Case& c : cases) {
    GenerateRequest request = prompt("P");
    request.tools = c.tools;
    auto ran = run(request, c.context);
    ASSERT_TRUE(ran) << c.name << ": " << ran.error().message;
    EXPECT_EQ(ran->text, "the answer") << c.name;
    EXPECT_TRUE(ran->tool_calls.empty()) << c.name;
    EXPECT_EQ(record()["stdin"].get<std::string>(), c.stdin_text) << c.name;
    EXPECT_EQ(ran->usage.input_tokens, 7u) << c.name;
  }
}

TEST_F(CodexDispatch, ProposalModeSendsTheProposalPromptAndReadsToolCalls) {
  GenerateRequest request = prompt("Open the box.");
  request.tools = std::vector<json::Json>{*json::parse(R"({"name":"open_box","parameters":{}})")};
  answer(R"({"type":"turn.started"})" "\n"
         R"({"type":"item.completed","item":{"type":"agent_message","text":"Opening.\n<tool_call>\n{\"name\": \"open_box\", \"arguments\": {}}\n</tool_call>"}})" "\n");
  auto ran = run(request, "C");
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(record()["stdin"].get<std::string>(),
            halyn_inference::backend::codex_cli::proposal_prompt(request, std::string_view("C")));
  ASSERT_EQ(ran->tool_calls.size(), 1u);
  EXPECT_EQ(ran->tool_calls[0].name, "open_box");
  EXPECT_EQ(ran->text, "Opening.");
}

TEST_F(CodexDispatch, RequestsTheTextOnlySourceCannotServeAreRefusedBeforeAnythingStarts) {
  GenerateRequest with_image = prompt("what is this?");
  with_image.images = std::vector<halyn_inference_types::ContentBlock>{
      halyn_inference_types::content_block::ImageUrl{"https://example.invalid/cat.png", "auto"}};
  GenerateRequest with_format = prompt("answer in JSON");
  with_format.response_format = halyn_inference::tasks::generate::ResponseFormat::JsonObject{};
  struct Case {
    const char* name;
    GenerateRequest request;
    std::string error;
  };
  const Case cases[] = {
      {"image", with_image,
       "mode multimodal-content not implemented on backend codex-cli: the subscription-backed Codex source is "
       "text-only"},
      {"response format", with_format,
       "mode response-format not implemented on backend codex-cli: the subscription-backed Codex source returns "
       "plain text and does not expose provider-enforced schemas"},
  };
  for (const Case& c : cases) {
    auto ran = run(c.request);
    ASSERT_FALSE(ran) << c.name;
    EXPECT_EQ(ran.error().kind, halyn_inference::InferenceErrc::mode_not_implemented) << c.name;
    EXPECT_EQ(ran.error().message, c.error) << c.name;
    EXPECT_TRUE(record().is_null()) << c.name << ": the tool was started";
  }
}

TEST_F(CodexDispatch, AChildPastTheLimitIsStoppedWithEverythingItStarted) {
  const auto pids_file = scratch_.path() / "pids";
  halyn_testing::ScopedEnv sleep("FAKE_CODEX_SLEEP_PIDS", pids_file.string());
  auto ran = run(prompt("P"), std::nullopt, std::chrono::seconds(1));
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message, "inference failed: Codex CLI did not finish within 1 seconds");
  // On a loaded machine the interpreter may not have reached its fork
  // within the second; when it did, neither process may be left.
  if (std::filesystem::exists(pids_file)) {
    std::istringstream pids(halyn_testing::read_file(pids_file));
    pid_t leader = 0;
    pid_t grandchild = 0;
    pids >> leader >> grandchild;
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(ends(leader));
    EXPECT_TRUE(ends(grandchild));
  }
}

TEST_F(CodexDispatch, FailedRunsSayWhatHappened) {
  halyn_testing::write_file(scratch_.path() / "stderr.txt", "loading config\nfatal: not logged in\n");
  {
    halyn_testing::ScopedEnv code("FAKE_CODEX_EXIT", "3");
    halyn_testing::ScopedEnv stderr_file("FAKE_CODEX_STDERR", (scratch_.path() / "stderr.txt").string());
    auto ran = run(prompt("P"));
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().message,
              "inference failed: Codex CLI exited with status 3: loading config\nfatal: not logged in");
  }
  {
    const std::string missing = (scratch_.path() / "no-such-codex").string();
    halyn_testing::ScopedEnv bin("HALYN_CODEX_BIN", missing);
    auto ran = run(prompt("P"));
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().message, "inference failed: spawn Codex CLI `" + missing +
                                       "`: No such file or directory; install Codex and run `codex login` with "
                                       "ChatGPT");
  }
}

TEST_F(CodexDispatch, EachStartupNoticeIsOneWarningOfASuccessfulRun) {
  answer(R"({"type":"item.completed","item":{"type":"error","message":"web search is disabled"}})" "\n"
         R"({"type":"item.completed","item":{"type":"error","message":"image input is disabled"}})" "\n"
         R"({"type":"turn.started"})" "\n"
         R"({"type":"item.completed","item":{"type":"agent_message","text":"fine"}})" "\n");
  halyn_core::log::ScopedCapture capture;
  auto ran = run(prompt("P"));
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(ran->text, "fine");
  const auto warnings = capture.sink().find("halyn_inference::backend::codex_cli", kNoticeWarning);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(*warnings[0].field("diagnostic"), json::Json("web search is disabled"));
  EXPECT_EQ(*warnings[1].field("diagnostic"), json::Json("image input is disabled"));
}

TEST_F(CodexDispatch, TheChildSignsInWithoutTheParentsApiKey) {
  halyn_testing::ScopedEnv key("OPENAI_API_KEY", "sk-parent");
  halyn_testing::ScopedEnv other("HALYN_CODEX_TEST_MARKER", "kept");
  ASSERT_TRUE(run(prompt("P")));
  const auto names = record()["env"].get<std::vector<std::string>>();
  EXPECT_EQ(std::count(names.begin(), names.end(), "OPENAI_API_KEY"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "HALYN_CODEX_TEST_MARKER"), 1);
}

TEST_F(CodexDispatch, TheScratchDirectoryGoesWithALinkLeftInItButNotWithTheLinksTarget) {
  const auto outside = scratch_.path() / "outside.txt";
  halyn_testing::write_file(outside, "keep me");
  halyn_testing::ScopedEnv link("FAKE_CODEX_LINK_TO", outside.string());
  ASSERT_TRUE(run(prompt("P")));
  const std::filesystem::path cwd = record()["cwd"].get<std::string>();
  EXPECT_NE(cwd, std::filesystem::current_path());
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(cwd)));
  EXPECT_EQ(halyn_testing::read_file(outside), "keep me");
}

}  // namespace dispatch_codex_test
