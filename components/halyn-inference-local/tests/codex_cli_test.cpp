#include "halyn/inference/backend/codex_cli.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "halyn/core/json.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/process.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"
#include "halyn/testing/test_daemon.hpp"
#include "halyn/testing/fake_coding_agent.hpp"

namespace codex_cli_test {

namespace codex = halyn_inference::backend::codex_cli;
namespace json = halyn_core::json;
using Args = std::vector<std::string>;

void write_file(const std::filesystem::path& path, const std::string& bytes, std::filesystem::perms perms) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  std::filesystem::permissions(path, perms);
}

constexpr auto kExecutable = std::filesystem::perms::owner_all;
constexpr auto kReadOnly = std::filesystem::perms::owner_read;

TEST(CodexCli, ConfiguredBinary) {
  struct Case {
    std::optional<std::string> value;
    std::string binary;
  };
  const Case cases[] = {{std::nullopt, "codex"}, {"", "codex"}, {"/opt/codex/bin/codex", "/opt/codex/bin/codex"},
                        {"my codex", "my codex"}};
  for (const auto& c : cases) {
    halyn_testing::ScopedEnv bin("HALYN_CODEX_BIN", c.value);
    EXPECT_EQ(codex::configured_binary(), c.binary);
  }
}

TEST(CodexCli, IsAvailableLooksOnThePathOrAtThePathGiven) {
  halyn_testing::ScratchDir scratch;
  const auto first = scratch.path() / "first";
  const auto second = scratch.path() / "second";
  const auto with_dir = scratch.path() / "with_dir";
  std::filesystem::create_directories(first);
  write_file(second / "codex", "#!/bin/sh\n", kExecutable);
  std::filesystem::create_directories(with_dir / "codex");
  write_file(scratch.path() / "bin" / "codex", "#!/bin/sh\n", kExecutable);
  write_file(scratch.path() / "plain" / "codex", "not a program", kReadOnly);
  const std::string relative_two =
      std::filesystem::relative(scratch.path() / "bin" / "codex", std::filesystem::current_path()).string();

  struct Case {
    const char* name;
    std::optional<std::string> bin;
    std::optional<std::string> path;
    bool available;
  };
  const Case cases[] = {
      {"unset, found in the second PATH entry", std::nullopt, first.string() + ":" + second.string(), true},
      {"empty counts as unset", "", first.string() + ":" + second.string(), true},
      {"not on PATH", std::nullopt, first.string(), false},
      {"a directory named codex earlier on PATH is skipped", std::nullopt, with_dir.string() + ":" + second.string(),
       true},
      {"a directory named codex alone", std::nullopt, with_dir.string(), false},
      {"PATH unset", std::nullopt, std::nullopt, false},
      {"empty and relative PATH entries", std::nullopt, "::no/such/dir:" + second.string() + ":", true},
      {"two components are tested directly", relative_two, second.string(), true},
      {"two components are never looked up on PATH", "bin/codex", scratch.path().string(), false},
      {"an absolute path", (scratch.path() / "bin" / "codex").string(), std::nullopt, true},
      {"a missing absolute path", (scratch.path() / "none").string(), second.string(), false},
      {"a file without execute permission", (scratch.path() / "plain" / "codex").string(), std::nullopt, true},
      {"a name that is not UTF-8", "\xff\xfe", second.string(), false},
  };
  for (const auto& c : cases) {
    halyn_testing::ScopedEnv bin("HALYN_CODEX_BIN", c.bin);
    halyn_testing::ScopedEnv path("PATH", c.path);
    EXPECT_EQ(codex::is_available(), c.available) << c.name;
  }
}

TEST(CodexCli, ParseModelSpec) {
  struct Case {
    const char* text;
    codex::ModelSpec spec;
  };
  const Case cases[] = {
      {"gpt-5.6-sol:high", {"gpt-5.6-sol", "high"}},
      {"m:low", {"m", "low"}},
      {"m:medium", {"m", "medium"}},
      {"m:xhigh", {"m", "xhigh"}},
      {"m:minimal", {"m", "minimal"}},
      {"m:latest", {"m", std::nullopt}},
      {":latest", {"", std::nullopt}},
      {"a:b:high", {"a:b", "high"}},
      {"m:HIGH", {"m:HIGH", std::nullopt}},
      {"m:turbo", {"m:turbo", std::nullopt}},
      {"m:", {"m:", std::nullopt}},
      {"gpt-5", {"gpt-5", std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(codex::parse_model_spec(c.text), c.spec) << c.text;
}

TEST(CodexCli, BuildArgsGolden) {
  struct Case {
    const char* model;
    std::uint64_t max_tokens;
    Args args;
  };
  const Case cases[] = {
      {"gpt-5.6-sol:high",
       4096,
       {"exec", "--json", "--skip-git-repo-check", "--ephemeral", "--sandbox", "read-only", "-m", "gpt-5.6-sol", "-c",
        "model_reasoning_effort=\"high\"", "-c", "model_max_output_tokens=4096", "-"}},
      // No model text is left: the tool's own default model serves.
      {":latest",
       100,
       {"exec", "--json", "--skip-git-repo-check", "--ephemeral", "--sandbox", "read-only", "-c",
        "model_max_output_tokens=100", "-"}},
      {"gpt-5",
       1,
       {"exec", "--json", "--skip-git-repo-check", "--ephemeral", "--sandbox", "read-only", "-m", "gpt-5", "-c",
        "model_max_output_tokens=1", "-"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(codex::build_args(codex::parse_model_spec(c.model), c.max_tokens), c.args) << c.model;
  }
}

TEST(CodexCli, ParseOutput) {
  struct Case {
    const char* name;
    std::string output;
    codex::RunOutput parsed;
  };
  halyn_inference::protocol::ApiUsage two_turns;
  two_turns.input_tokens = (100 - 40) + (50 - 0);
  two_turns.cache_read_tokens = 40;
  two_turns.output_tokens = 7 + 3;
  two_turns.total_tokens = 107 + 53;
  const Case cases[] = {
      {"two startup notices, then the last agent message",
       R"({"type":"thread.started","thread_id":"t"})"
       "\n"
       R"({"type":"item.completed","item":{"id":"0","type":"error","message":"web search is disabled"}})"
       "\n"
       R"({"type":"item.completed","item":{"id":"1","type":"error","message":"image input is disabled"}})"
       "\n"
       R"({"type":"turn.started"})"
       "\n"
       R"({"type":"item.completed","item":{"id":"2","type":"agent_message","text":"draft"}})"
       "\n"
       R"({"type":"item.completed","item":{"id":"3","type":"error","message":"late error"}})"
       "\n"
       R"({"type":"item.completed","item":{"id":"4","type":"agent_message","text":"final answer"}})"
       "\n",
       {"final answer", {}, {"web search is disabled", "image input is disabled"}}},
      {"usage over two turns",
       R"({"type":"turn.started"})"
       "\n"
       R"({"type":"turn.completed","usage":{"input_tokens":100,"cached_input_tokens":40,"output_tokens":7}})"
       "\n"
       R"({"type":"turn.started"})"
       "\n"
       R"({"type":"turn.completed","usage":{"input_tokens":50,"output_tokens":3}})"
       "\n"
       R"({"type":"item.completed","item":{"type":"agent_message","text":"ok"}})",
       {"ok", two_turns, {}}},
      {"lines that are not JSON are skipped",
       "Reading prompt from stdin...\n\xff\xfe not text\n[1,2]\n"
       R"({"type":"item.completed","item":{"type":"agent_message","text":"still read"}})"
       "\r\n",
       {"still read", {}, {}}},
      {"no agent message leaves the text empty",
       R"({"type":"turn.started"})"
       "\n"
       R"({"type":"item.completed","item":{"type":"agent_message","text":7}})"
       "\n"
       R"({"type":"item.completed"})"
       "\n",
       {"", {}, {}}},
      {"nothing at all", "", {"", {}, {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(codex::parse_output(c.output), c.parsed) << c.name;
}

TEST(CodexCli, BoundedDiagnostic) {
  // 10 KB of stderr whose 4,000th character from the end takes two bytes.
  const std::string tail = "é" + std::string(3998, 'b') + "\n";
  const std::string head = std::string(10 * 1024 - tail.size(), 'a');
  EXPECT_EQ(codex::bounded_diagnostic(head + tail), "…é" + std::string(3998, 'b'));

  struct Case {
    const char* name;
    std::string bytes;
    std::string diagnostic;
  };
  const Case cases[] = {
      {"short text is trimmed, not marked", "  boom \n", "boom"},
      {"invalid bytes are replaced", "bad \xff byte", "bad \xef\xbf\xbd byte"},
      {"exactly 4,000 characters stay whole", std::string(4000, 'x'), std::string(4000, 'x')},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(codex::bounded_diagnostic(c.bytes), c.diagnostic) << c.name;
}

TEST(CodexCli, ProposalPromptAndProposals) {
  halyn_inference::tasks::generate::GenerateRequest request;
  request.prompt = "unused when there are messages";
  request.messages = std::vector<halyn_inference_types::Message>{
      halyn_inference_types::Message::System{"Be brief."},
      halyn_inference_types::Message::User{"What is in the box?"},
      halyn_inference_types::Message::Assistant{"Let me look.", {{"c1", "open_box", {}}}, {}, std::nullopt, false},
      halyn_inference_types::Message::ToolResult{"c1", "a cat", halyn_inference_types::Provenance::internal, true},
  };
  request.tools = std::vector<json::Json>{json::Json::parse(R"({"name":"open_box","parameters":{}})")};
  const std::string prompt = codex::proposal_prompt(request, std::string_view("Boxes are red."));
  EXPECT_EQ(prompt,
            "Context:\nBoxes are red.\n\n"
            "Conversation:\n"
            "System: Be brief.\n\n"
            "User: What is in the box?\n\n"
            "Assistant: Let me look.\n<tool_call>\n{\"name\": \"open_box\", \"arguments\": {}}\n</tool_call>\n\n"
            "Tool result (c1): a cat\n\n"
            "Tools you may call (JSON definitions, one a line):\n"
            "{\"name\":\"open_box\",\"parameters\":{}}\n\n"
            "To call a tool, answer with one block per call, each holding a JSON object with the tool's name and "
            "its arguments:\n<tool_call>\n{\"name\": <tool name>, \"arguments\": <arguments object>}\n</tool_call>\n"
            "Otherwise answer in plain text.");
  // A blank context is left out; without messages the prompt is the turn.
  halyn_inference::tasks::generate::GenerateRequest plain;
  plain.prompt = "hi";
  EXPECT_TRUE(codex::proposal_prompt(plain, std::string_view("  \n")).starts_with("Conversation:\nUser: hi\n\n"));

  const auto proposals = codex::parse_proposals(
      "Opening it.\n<tool_call>\n{\"name\": \"open_box\", \"arguments\": {\"lid\": 1}}\n</tool_call>", request);
  ASSERT_EQ(proposals.calls.size(), 1u);
  EXPECT_EQ(proposals.calls[0].name, "open_box");
  EXPECT_EQ(proposals.text, "Opening it.");
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// One run of the fake tool as the dispatch makes it: the program chosen by
// HALYN_CODEX_BIN, build_args' list, the prompt on standard input.
TEST(CodexCli, FakeToolRunThroughTheProcessLayer) {
  halyn_testing::ScratchDir scratch;
  const auto launcher = halyn_testing::write_fake_coding_agent(scratch.path(), "codex-launcher");
  const std::string recorded_run =
      R"({"type":"item.completed","item":{"type":"error","message":"notice"}})"
      "\n"
      R"({"type":"turn.started"})"
      "\n"
      R"({"type":"item.completed","item":{"type":"agent_message","text":"done"}})"
      "\n";
  write_file(scratch.path() / "run.jsonl", recorded_run, kExecutable);
  halyn_testing::ScopedEnv bin("HALYN_CODEX_BIN", launcher.string());
  ASSERT_TRUE(codex::is_available());

  const Args args = codex::build_args(codex::parse_model_spec("gpt-5.6-sol:high"), 4096);
  halyn_core::ProcessSpec spec;
  spec.argv = {codex::configured_binary()};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.environment.set = {{"FAKE_CODEX_RECORD", (scratch.path() / "record.json").string()},
                          {"FAKE_CODEX_OUTPUT", (scratch.path() / "run.jsonl").string()}};
  spec.input = std::string("Context:\nC\n\nRequest:\nP");
  spec.timeout = std::chrono::seconds(120);
  auto ran = halyn_core::default_process_runner().run_blocking(std::move(spec));
  ASSERT_TRUE(ran) << ran.error().message;
  ASSERT_TRUE(ran->status.success()) << ran->standard_error.bytes;

  const auto record = json::parse(read_file(scratch.path() / "record.json"));
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["argv"].get<Args>(), args);
  EXPECT_EQ((*record)["stdin"].get<std::string>(), "Context:\nC\n\nRequest:\nP");
  const codex::RunOutput output = codex::parse_output(ran->standard_output.bytes);
  EXPECT_EQ(output.text, "done");
  EXPECT_EQ(output.startup_notices, (std::vector<std::string>{"notice"}));
}

}  // namespace codex_cli_test
