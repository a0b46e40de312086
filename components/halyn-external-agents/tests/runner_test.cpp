// The invocation runner: options and their time-out policy, the refusals
// made before anything starts, the race of a run against its time-out and
// the cancel flag, the stream reader and the exit-status rule over real
// children, and the Gemini launch on the recording runner and over the
// coding-agent stand-in.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "agents_fixtures.hpp"
#include "halyn/core/log.hpp"
#include "halyn/external_agents/runner.hpp"
#include "halyn/external_agents/runner/gemini.hpp"
#include "halyn/testing/fake_coding_agent.hpp"
#include "halyn/testing/process_watch.hpp"

namespace runner_test {

using namespace halyn_external_agents;
using agents_fixtures::run;
using halyn_core::json::Json;
using halyn_testing::ScopedEnv;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Counts the runs it was asked for, then runs them for real.
class CountingRunner final : public halyn_core::ProcessRunner {
 public:
  boost::asio::awaitable<halyn_core::ProcessResult> run(halyn_core::ProcessSpec spec) override {
    started.fetch_add(1);
    co_return co_await halyn_core::default_process_runner().run(std::move(spec));
  }
  halyn_core::ProcessResult run_blocking(halyn_core::ProcessSpec spec) override {
    started.fetch_add(1);
    return halyn_core::default_process_runner().run_blocking(std::move(spec));
  }
  std::atomic<int> started{0};
};

// A private temporary directory for the test's scope: staging directories
// land here, and none may be left when a launch returns.
class ScratchTemp {
 public:
  ScratchTemp() : root_(agents_fixtures::tree()), tmpdir_("TMPDIR", root_.path().string()) {}
  const std::filesystem::path& path() const { return root_.path(); }
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(root_.path()), {}));
  }

 private:
  halyn_testing::ScratchDir root_;
  ScopedEnv tmpdir_;
};

// ---------------------------------------------------------------------------
// Options and errors.

TEST(InvokeOptions, ReadAndTimeOutPolicy) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> after_policy;
    const char* fault;
  };
  const std::vector<Case> cases = {
      {"", 300, nullptr},
      {"  ", 300, nullptr},
      {"{}", 300, nullptr},
      {R"({"timeout_secs":0})", 1, nullptr},
      {R"({"timeout_secs":3600})", 3600, nullptr},
      {R"({"timeout_secs":3601})", 3600, nullptr},
      {R"({"timeout_secs":42,"unknown":[1]})", 42, nullptr},
      {R"({"model":"a","model":"b"})", std::nullopt, "duplicate field `model`"},
      {R"({"attachments":[{"media_type":"image/png"}]})", std::nullopt, "missing field `path`"},
      {R"({"timeout_secs":-1})", std::nullopt, "invalid value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto options = read_invoke_options(c.text);
    if (c.fault) {
      ASSERT_FALSE(options);
      EXPECT_NE(options.error().message.find(c.fault), std::string::npos) << options.error().message;
      continue;
    }
    ASSERT_TRUE(options) << options.error().message;
    EXPECT_EQ(with_public_timeout_policy(*options).timeout_secs, c.after_policy);
  }
  auto full = read_invoke_options(
      R"({"isolate_config":true,"cwd":"/w","model":"m","attachments":[{"path":"/a.png","media_type":"x"}]})");
  ASSERT_TRUE(full);
  EXPECT_TRUE(full->isolate_config);
  EXPECT_EQ(full->cwd, std::filesystem::path("/w"));
  ASSERT_EQ(full->attachments.size(), 1u);
  EXPECT_EQ(full->attachments[0].path, "/a.png");

  EXPECT_EQ(resolved_timeout_secs(std::nullopt), std::nullopt);
  EXPECT_EQ(resolved_timeout_secs(0), 1u);
  EXPECT_EQ(resolved_timeout_secs(7), 7u);
}

TEST(InvokeError, TextsAndClasses) {
  using halyn_core::FailureClass;
  struct Case {
    InvokeError error;
    const char* text;
    FailureClass failure;
  };
  const std::vector<Case> cases = {
      {halyn_core::make_error(InvokeErrc::spawn, "x"), "subprocess spawn failed: x", FailureClass::unavailable},
      {halyn_core::make_error(InvokeErrc::setup, "x"), "subprocess setup failed: x", FailureClass::invalid_input},
      {halyn_core::make_error(InvokeErrc::io, "x"), "subprocess I/O failed: x", FailureClass::internal},
      {halyn_core::make_error(InvokeErrc::timeout, std::uint64_t{5}), "subprocess timed out after 5s",
       FailureClass::deadline_exceeded},
      {halyn_core::make_error(InvokeErrc::cancelled), "subprocess cancelled", FailureClass::cancelled},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.message, c.text);
    EXPECT_EQ(c.error.failure_class(), c.failure) << c.text;
  }
}

TEST(CapTail, KeepsTheLastFourThousandCharacters) {
  const std::string four_thousand(4000, 'a');
  EXPECT_EQ(cap_tail(four_thousand), four_thousand);
  EXPECT_EQ(cap_tail("b" + four_thousand), "\u2026" + four_thousand);
  std::string wide;
  for (int i = 0; i < 4001; ++i) wide += "\u00e9";
  std::string last;
  for (int i = 0; i < 4000; ++i) last += "\u00e9";
  EXPECT_EQ(cap_tail(wide), "\u2026" + last);
  EXPECT_EQ(cap_tail(""), "");
}

// ---------------------------------------------------------------------------
// Refusals.

// Tools pinned to executables that are never run: their probes and runs go
// to the recording runner.
class Refusals : public ::testing::Test {
 protected:
  Refusals() : root_(agents_fixtures::tree()), path_("PATH", (root_.path() / "empty").string()) {}

  void pin(const char* variable, const char* tool) {
    pins_.push_back(std::make_unique<ScopedEnv>(variable, agents_fixtures::executable(root_.path() / tool).c_str()));
  }

  agents_fixtures::CleanEnvironment clean_;
  halyn_testing::ScratchDir root_;
  ScopedEnv path_;
  ScopedEnv chain_{"HALYN_INVOKED_BY", nullptr};
  ScopedEnv limit_{"HALYN_AGENT_MAX_CHAIN", nullptr};
  std::vector<std::unique_ptr<ScopedEnv>> pins_;
  agents_fixtures::FakeServices services_;
};

TEST_F(Refusals, ComeInOrderAndStartNothing) {
  pin("HALYN_CLAUDE_CODE_BIN", "claude");
  pin("HALYN_CODEX_BIN", "codex");
  ScopedEnv gemini("HALYN_GEMINI_BIN", "/nonexistent");
  struct Case {
    const char* id;
    InvokeOptions options;
    const char* chain;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"mini-swe-agent", {}, nullptr, "subprocess spawn failed: no detected external agent with id `mini-swe-agent`"},
      {"Codex", {}, nullptr, "subprocess spawn failed: no detected external agent with id `Codex`"},
      {"gemini", {}, nullptr,
       "subprocess spawn failed: external agent `gemini` is installed but cannot be executed: cannot stat: No such "
       "file or directory (pinned by $HALYN_GEMINI_BIN) at /nonexistent"},
      {"codex", {}, "codex",
       "subprocess spawn failed: refusing to spawn `codex`: it is already in this invocation chain (codex). Spawning "
       "it again would loop HALYN and the agent into each other. If this chain is intentional, clear or edit "
       "$HALYN_INVOKED_BY."},
      {"claude-code", {.isolate_config = true}, nullptr,
       "subprocess setup failed: external agent `claude-code` cannot be run without its user's own configuration "
       "while keeping its login, so it refuses rather than load that configuration; use `external:codex` for this "
       "work"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ScopedEnv chain("HALYN_INVOKED_BY", c.chain);
    halyn_core::log::ScopedCapture capture;
    const std::size_t runs_before = services_.runner.seen().size();
    auto outcome = run(invoke(c.id, "task", c.options, {.probes = services_.probes(), .runner = &services_.runner}));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, c.error);
    // Only the version probes of the two pinned tools ran.
    EXPECT_EQ(services_.runner.seen().size() - runs_before, 2u);
    auto refused = capture.sink().find("halyn_external_agents::runner", "external agent invocation refused (cycle guard)");
    EXPECT_EQ(refused.size(), c.chain ? 1u : 0u);
    EXPECT_TRUE(capture.sink().find("halyn_external_agents::runner", "external agent invocation started").empty());
  }
}

TEST_F(Refusals, IsolationIsCheckedAfterTheGuard) {
  pin("HALYN_CLAUDE_CODE_BIN", "claude");
  pin("HALYN_GEMINI_BIN", "gemini");
  struct Case {
    const char* id;
    InvokeOptions options;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"gemini", {.isolate_network = true},
       "subprocess setup failed: external agent `gemini` cannot be run without network access: HALYN has no "
       "verified way to cut its web access, so it refuses rather than run it with the web"},
      {"claude-code", {.isolate_network = true, .isolate_config = true}, std::nullopt},
      {"claude-code", {.isolate_network = true}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto admitted = run(admit_invocation(c.id, c.options, services_.probes()));
    if (c.error) {
      ASSERT_FALSE(admitted) << c.id;
      EXPECT_EQ(admitted.error().message, *c.error);
    } else {
      ASSERT_TRUE(admitted) << admitted.error().message;
      EXPECT_EQ(admitted->spec.id, c.id);
    }
  }
}

// ---------------------------------------------------------------------------
// The race, the stream reader and the exit-status rule, over real children.

halyn_core::ProcessSpec shell(std::string line) {
  halyn_core::ProcessSpec spec = halyn_core::ProcessSpec::shell(std::move(line));
  spec.stop_grace = std::chrono::milliseconds(0);
  return spec;
}

boost::asio::awaitable<InvokeOutcome> one_shot(halyn_core::ProcessSpec spec) {
  auto ran = co_await halyn_core::default_process_runner().run(std::move(spec));
  if (!ran) co_return halyn_core::fail(InvokeErrc::io, halyn_core::start_failure_text(ran.error()));
  InvokeResult result;
  result.answer = ran->standard_output.bytes;
  co_return result;
}

TEST(AwaitInvocation, TimeOutKillsTheGroup) {
  const std::string marker = std::to_string(86400 + ::getpid() % 10000);
  auto outcome = run(await_invocation(one_shot(shell("sleep " + marker + " & sleep " + marker)), 1, nullptr));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "subprocess timed out after 1s");
  EXPECT_TRUE(halyn_testing::eventually([&] { return halyn_testing::processes_running_with(marker).empty(); }));
}

TEST(AwaitInvocation, FinishedRunWinsAndAnOverflowingDeadlineNeverFires) {
  auto quick = run(await_invocation(one_shot(shell("printf done")), std::numeric_limits<std::uint64_t>::max(),
                                    std::make_shared<std::atomic<bool>>(false)));
  ASSERT_TRUE(quick) << quick.error().message;
  EXPECT_EQ(quick->answer, "done");
}

TEST(WaitForCancel, EndsOnceTheFlagIsSet) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::thread setter([flag] { flag->store(true, std::memory_order_release); });
  run(wait_for_cancel(flag));
  setter.join();
  SUCCEED();
}

struct StreamRun {
  InvokeOutcome outcome;
  std::vector<std::string> emitted;
};

// The stream reader and the exit-status rule over the child `line`, as a
// stream-reading launch runs them.
StreamRun stream_child(const std::string& line) {
  auto started = halyn_core::ChildProcess::start(
      {.argv = {"/bin/sh", "-c", line}, .stop_grace = std::chrono::milliseconds(0)});
  EXPECT_TRUE(started);
  auto child = std::make_shared<halyn_core::ChildProcess>(std::move(*started));
  auto emitted = std::make_shared<std::vector<std::string>>();
  EventEmitter emitter = std::make_shared<const std::function<void(StreamEvent)>>(
      [emitted](StreamEvent event) { emitted->push_back(std::to_string(event.index())); });
  auto work = [](std::shared_ptr<halyn_core::ChildProcess> child, EventEmitter emitter) -> boost::asio::awaitable<InvokeOutcome> {
    StderrDrain drain = spawn_stderr_drain(child);
    HALYN_CO_ASSIGN_OR_RETURN(InvokeResult result, co_await process_stream(*child, emitter));
    co_return co_await apply_exit_status(*child, std::move(result), drain);
  };
  InvokeOutcome outcome = run(work(child, emitter));
  return {std::move(outcome), *emitted};
}

TEST(ExitStatusRule, FailsAChildThatFailedOnItsOwn) {
  struct Case {
    const char* line;
    std::string error;
    bool is_error;
  };
  const std::string kept(kStderrCap, 'e');
  const std::vector<Case> cases = {
      {"head -c 10000000 /dev/zero | tr '\\0' e >&2; exit 3", "exit code 3: " + kept, true},
      {"echo '  boom  ' >&2; kill -9 $$", "exit code -1: boom", true},
      {"echo boom >&2; exit 0", "", false},
      {"echo '{\"type\":\"result\",\"subtype\":\"s\",\"is_error\":true,\"session_id\":\"x\"}'; echo no >&2; exit 4",
       "agent reported error (subtype=s, terminal=None)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    StreamRun ran = stream_child(c.line);
    ASSERT_TRUE(ran.outcome) << ran.outcome.error().message;
    EXPECT_EQ(ran.outcome->is_error, c.is_error);
    EXPECT_EQ(ran.outcome->error.value_or(""), c.error);
  }
}

TEST(ProcessStream, EmitsInOrderAndKeepsTheFirstMalformedLine) {
  StreamRun ran = stream_child(
      "printf 'not json\\r\\n\\n{\"type\":\"system\",\"subtype\":\"i\",\"session_id\":\"s\"}\\r\\n"
      "{\"type\":\"assistant\",\"message\":null,\"session_id\":\"s\",\"uuid\":\"u\"}\\n"
      "{\"type\":\"result\",\"subtype\":\"ok\",\"is_error\":false,\"session_id\":\"s\",\"result\":\"hi\"}\\n"
      "also bad\\n{\"type\":\"odd\"}'");
  ASSERT_TRUE(ran.outcome) << ran.outcome.error().message;
  EXPECT_EQ(ran.emitted, (std::vector<std::string>{"0", "1", "3", "5"}));
  EXPECT_EQ(ran.outcome->answer, "hi");
  EXPECT_EQ(ran.outcome->session_id, "s");
  EXPECT_FALSE(ran.outcome->is_error);
  ASSERT_TRUE(ran.outcome->error);
  EXPECT_TRUE(ran.outcome->error->starts_with("malformed JSON: ")) << *ran.outcome->error;
  EXPECT_EQ(ran.outcome->error->find("also"), std::string::npos);
}

// ---------------------------------------------------------------------------
// The Gemini launch on the recording runner.

InvokeOutcome gemini_on(agents_fixtures::FakeServices& services, const std::string& task, InvokeOptions options,
                        EventEmitter emitter = nullptr) {
  return run(invoke_gemini("/opt/bin/gemini", task, std::move(options), std::move(emitter), nullptr,
                           {.probes = services.probes(), .runner = &services.runner, .clock = &services.monotonic}));
}

const std::string kPng = "\x89PNG\r\n";
const std::string kJpeg = "\xFF\xD8\xFF";
const std::string kGif = "GIF89a!";

TEST(GeminiArgs, PromptImagesModelAndDirectory) {
  ScratchTemp temp;
  auto images = agents_fixtures::tree();
  auto png = agents_fixtures::write_file(images.path() / "a.png", kPng);
  auto png2 = agents_fixtures::write_file(images.path() / "b", kPng);
  auto jpeg_declared_png = agents_fixtures::write_file(images.path() / "c.png", kJpeg);
  auto gif = agents_fixtures::write_file(images.path() / "d.gif", kGif);

  struct Case {
    std::string task;
    std::vector<ImageAttachment> attachments;
    std::optional<std::string> model;
    // With "D" for the staging directory.
    std::vector<std::string> args;
    std::uint32_t dropped;
  };
  const std::vector<Case> cases = {
      {"hello", {}, std::nullopt, {"-p", "hello", "--yolo"}, 0},
      {"hello", {}, "  ", {"-p", "hello", "--yolo"}, 0},
      {"hello", {}, " m ", {"-p", "hello", "--yolo", "-m", " m "}, 0},
      {"describe", {{.path = png}, {.path = png2}}, std::nullopt,
       {"-p", "describe @D/img0.png @D/img1.png", "--yolo", "--include-directories", "D"}, 0},
      {"", {{.path = jpeg_declared_png, .media_type = "image/png"}}, std::nullopt,
       {"-p", "@D/img0.jpg", "--yolo", "--include-directories", "D"}, 0},
      {"t", {{.path = images.path() / "missing"}, {.path = gif}}, "m",
       {"-p", "t @D/img1.gif", "--yolo", "-m", "m", "--include-directories", "D"}, 1},
      {"t", {{.path = images.path()}}, std::nullopt, {"-p", "t", "--yolo"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.task + " / " + std::to_string(c.attachments.size()));
    agents_fixtures::FakeServices services;
    services.answer("ok");
    InvokeOutcome outcome = gemini_on(services, c.task, {.model = c.model, .attachments = c.attachments});
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome->dropped_attachments, c.dropped);
    auto seen = services.runner.seen();
    ASSERT_EQ(seen.size(), 1u);
    std::vector<std::string> args(seen[0].argv.begin() + 1, seen[0].argv.end());
    std::string directory;
    if (args.size() >= 2 && args[args.size() - 2] == "--include-directories") directory = args.back();
    std::vector<std::string> expected = c.args;
    for (std::string& arg : expected) {
      for (auto at = arg.find('D'); !directory.empty() && at != std::string::npos; at = arg.find('D', at + directory.size())) {
        if (at + 1 < arg.size() && arg[at + 1] != '/') continue;
        arg.replace(at, 1, directory);
      }
    }
    EXPECT_EQ(args, expected);
    if (!directory.empty()) {
      EXPECT_EQ(std::filesystem::path(directory).parent_path(), temp.path());
      EXPECT_TRUE(std::filesystem::path(directory).filename().string().starts_with(".tmp"));
    }
    EXPECT_EQ(temp.entries(), 0u);
    EXPECT_EQ(std::holds_alternative<std::monostate>(seen[0].input), true);
    EXPECT_EQ(seen[0].environment.at("GEMINI_CLI_TRUST_WORKSPACE"), "true");
  }
}

TEST(GeminiOutcome, FromExitStatusAndOutput) {
  struct Case {
    halyn_core::ScriptedRun answer;
    std::string answer_text;
    std::optional<std::string> error;
    bool emitted;
  };
  const std::vector<Case> cases = {
      {{.standard_output = "  the answer \n"}, "the answer", std::nullopt, true},
      {{.standard_output = " \n\t"}, "", "gemini produced no stdout output", false},
      {{.status = {.code = 2}, .standard_output = "partial", .standard_error = " boom\n"}, "partial",
       "exit code 2: boom", false},
      {{.status = {.code = 0, .signal = 9}, .standard_output = "x"}, "x", "exit code -1: ", false},
      {{.status = {.code = 2}, .standard_output = std::string(20'000'000, 'o'), .standard_error = std::string(1'000'000, 'e')},
       std::string(kGeminiStdoutCap, 'o'), "exit code 2: " + std::string(kStderrCap, 'e'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.value_or("success"));
    agents_fixtures::FakeServices services;
    services.runner.script(c.answer);
    auto emitted = std::make_shared<std::vector<StreamEvent>>();
    EventEmitter emitter =
        std::make_shared<const std::function<void(StreamEvent)>>([emitted](StreamEvent e) { emitted->push_back(e); });
    InvokeOutcome outcome = gemini_on(services, "t", {}, emitter);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome->answer, c.answer_text);
    EXPECT_EQ(outcome->is_error, c.error.has_value());
    EXPECT_EQ(outcome->error, c.error);
    ASSERT_EQ(emitted->size(), c.emitted ? 1u : 0u);
    if (c.emitted) {
      const auto& data = std::get<stream_event::Assistant>(emitted->front()).data;
      EXPECT_EQ(data.message.dump(), R"({"content":[{"text":"the answer","type":"text"}],"role":"assistant"})");
      EXPECT_EQ(data.session_id, "");
      EXPECT_EQ(data.uuid, "");
    }
  }
}

TEST(GeminiOutcome, WarnsOfAnEndpointAndLogsTheStart) {
  struct Case {
    std::optional<std::string> endpoint;
    std::size_t warnings;
  };
  for (const Case& c : std::vector<Case>{{std::nullopt, 0}, {"", 0}, {"http://127.0.0.1:1/mcp", 1}}) {
    agents_fixtures::FakeServices services;
    halyn_core::log::ScopedCapture capture;
    (void)gemini_on(services, "four", {.mcp_endpoint = c.endpoint});
    EXPECT_EQ(capture.sink()
                  .find("halyn_external_agents::runner",
                        "mcp_endpoint supplied but Gemini CLI v0.1.x doesn't support --mcp-config; agent will run "
                        "without HALYN's MCP namespace")
                  .size(),
              c.warnings);
    auto started = capture.sink().find("halyn_external_agents::runner", "external agent invocation started");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].field("adapter")->get<std::string>(), "gemini");
    EXPECT_EQ(started[0].field("binary")->get<std::string>(), "/opt/bin/gemini");
    EXPECT_EQ(started[0].field("task_len")->get<std::uint64_t>(), 4u);
  }
}

// ---------------------------------------------------------------------------
// Image checks.

TEST(Images, FormatsAreTheBytesAlone) {
  struct Case {
    std::string bytes;
    const char* media_type;
  };
  const std::vector<Case> cases = {
      {kPng, "image/png"},
      {"\x89PN", nullptr},
      {kJpeg, "image/jpeg"},
      {"GIF87a", "image/gif"},
      {"GIF88a", nullptr},
      {"RIFF1234WEB", nullptr},
      {"RIFF1234WEBP", "image/webp"},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    auto format = detect_image_format(c.bytes);
    EXPECT_EQ(format ? std::optional<std::string_view>(format->media_type) : std::nullopt,
              c.media_type ? std::optional<std::string_view>(c.media_type) : std::nullopt)
        << c.bytes;
  }
}

TEST(Images, SizeCapAndKinds) {
  auto dir = agents_fixtures::tree();
  auto sparse = [&](const char* name, off_t size) {
    auto path = agents_fixtures::write_file(dir.path() / name, kPng);
    EXPECT_EQ(::truncate(path.c_str(), size), 0);
    return path;
  };
  struct Case {
    std::filesystem::path path;
    bool accepted;
    std::optional<std::uint64_t> warned_bytes;
  };
  const std::vector<Case> cases = {
      {sparse("at-cap.png", 33'554'432), true, std::nullopt},
      {sparse("over-cap.png", 33'554'433), false, 33'554'433},
      {dir.path(), false, std::nullopt},
      {dir.path() / "missing", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    halyn_core::log::ScopedCapture capture;
    EXPECT_EQ(image_within_size_cap(c.path), c.accepted);
    auto warned = capture.sink().find("halyn_external_agents::runner", "image attachment exceeds size cap; skipping");
    ASSERT_EQ(warned.size(), c.warned_bytes ? 1u : 0u);
    if (c.warned_bytes) EXPECT_EQ(warned[0].field("bytes")->get<std::uint64_t>(), *c.warned_bytes);
  }
  auto at_cap = read_validated_image(dir.path() / "at-cap.png");
  ASSERT_TRUE(at_cap);
  EXPECT_EQ(at_cap->bytes.size(), 33'554'432u);

  halyn_core::log::ScopedCapture capture;
  EXPECT_FALSE(read_validated_image(agents_fixtures::write_file(dir.path() / "text.png", "hello")));
  EXPECT_EQ(capture.sink()
                .find("halyn_external_agents::runner",
                      "attachment is not a recognized image (png/jpeg/gif/webp); skipping")
                .size(),
            1u);
}

// ---------------------------------------------------------------------------
// The Gemini launch over the coding-agent stand-in.

class GeminiTool : public ::testing::Test {
 protected:
  GeminiTool()
      : root_(agents_fixtures::tree()),
        path_("PATH", (root_.path() / "empty").string() + ":/usr/bin:/bin"),
        gemini_("HALYN_GEMINI_BIN", halyn_testing::write_fake_coding_agent(root_.path() / "bin", "gemini").c_str()),
        script_("FAKE_AGENT_SCRIPT", (root_.path() / "script.json").string()),
        record_("FAKE_AGENT_RECORD", (root_.path() / "record.jsonl").string()) {}

  void answer(const Json& answer) const {
    Json script = {{"gemini", {{"version", "0.1.5"}, {"commands", {{"-p", answer}}}}}};
    std::ofstream(root_.path() / "script.json") << script.dump();
  }
  std::filesystem::path binary() const { return root_.path() / "bin" / "gemini"; }
  std::filesystem::path record() const { return root_.path() / "record.jsonl"; }

  InvokeOutcome launch(InvokeOptions options, CancelFlag cancel = nullptr, halyn_core::ProcessRunner* runner = nullptr) {
    InvokeServices services;
    if (runner) services.runner = runner;
    return run(invoke_gemini(binary(), "task", std::move(options), nullptr, std::move(cancel), services));
  }

  agents_fixtures::CleanEnvironment clean_;
  ScratchTemp temp_;
  halyn_testing::ScratchDir root_;
  ScopedEnv path_;
  ScopedEnv chain_{"HALYN_INVOKED_BY", nullptr};
  ScopedEnv gemini_;
  ScopedEnv script_;
  ScopedEnv record_;
};

TEST_F(GeminiTool, ChildSeesTheStampedInheritedEnvironment) {
  answer({{"stdout", "fine\n"}});
  ScopedEnv token("HALYN_AUTH_TOKEN", "inherited");
  ScopedEnv chain("HALYN_INVOKED_BY", "codex");
  InvokeServices services;
  services.probes.version_probe_limit = std::chrono::minutes(5);
  auto outcome = run(invoke("gemini", "task", {}, services));
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->answer, "fine");
  std::string last;
  std::istringstream lines(read_text(record()));
  for (std::string line; std::getline(lines, line);) last = line;
  Json seen = Json::parse(last);
  EXPECT_EQ(seen["argv"], Json({"-p", "task", "--yolo"}));
  EXPECT_EQ(seen["env"]["HALYN_INVOKED_BY"], "codex,gemini");
  EXPECT_EQ(seen["env"]["GEMINI_CLI_TRUST_WORKSPACE"], "true");
  EXPECT_EQ(seen["env"]["HALYN_AUTH_TOKEN"], "inherited");
  EXPECT_EQ(seen["stdin"], "");
}

TEST_F(GeminiTool, OutputIsBoundedAndBothPipesDrained) {
  answer({{"stdout", std::string(20'000'000, 'o')}, {"stderr", std::string(1'000'000, 'e')}, {"exit", 2}});
  auto outcome = launch({});
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->answer.size(), kGeminiStdoutCap);
  EXPECT_EQ(outcome->error, "exit code 2: " + std::string(kStderrCap, 'e'));
}

TEST_F(GeminiTool, EndsWithoutLeavingAChildOrAStagingDirectory) {
  auto images = agents_fixtures::tree();
  const std::vector<ImageAttachment> attachments = {{.path = agents_fixtures::write_file(images.path() / "a", kPng)}};
  const std::string launcher = binary().string();
  struct Case {
    const char* name;
    Json answer;
    std::optional<std::uint64_t> timeout;
    bool cancelled;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"success", {{"stdout", "ok"}}, std::nullopt, false, std::nullopt},
      {"child failure", {{"exit", 5}}, std::nullopt, false, std::nullopt},
      {"time-out", {{"sleep", 600}}, 1, false, "subprocess timed out after 1s"},
      {"cancelled", {{"sleep", 600}}, std::nullopt, true, "subprocess cancelled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer(c.answer);
    CountingRunner runner;
    CancelFlag flag = c.cancelled ? std::make_shared<std::atomic<bool>>(true) : nullptr;
    auto outcome = launch({.timeout_secs = c.timeout, .attachments = attachments}, flag, &runner);
    EXPECT_EQ(runner.started.load(), 1);
    if (c.error) {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().message, *c.error);
    } else {
      ASSERT_TRUE(outcome) << outcome.error().message;
    }
    EXPECT_EQ(temp_.entries(), 0u);
    EXPECT_TRUE(halyn_testing::eventually([&] { return halyn_testing::processes_running_with(launcher).empty(); }));
  }
}

TEST_F(GeminiTool, CancellationStopsTheChildAndItsOwnChildren) {
  const auto pids = root_.path() / "pids";
  ScopedEnv no_script("FAKE_AGENT_SCRIPT", nullptr);
  ScopedEnv sleeper("FAKE_CODEX_SLEEP_PIDS", pids.c_str());
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::thread setter([&] {
    // The stand-in writes its pids once it and its own child run.
    (void)halyn_testing::eventually([&] { return std::filesystem::exists(pids); }, std::chrono::seconds(120));
    flag->store(true, std::memory_order_release);
  });
  auto outcome = launch({}, flag);
  setter.join();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "subprocess cancelled");
  std::istringstream written(read_text(pids));
  pid_t leader = 0;
  pid_t grandchild = 0;
  written >> leader >> grandchild;
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(halyn_testing::eventually([&] { return halyn_testing::process_is_gone(leader); }));
  EXPECT_TRUE(halyn_testing::eventually([&] { return halyn_testing::process_is_gone(grandchild); }));
}

// The starter of a launch, run as a process of its own (this test program
// again) so that the test can kill it: it launches the stand-in, which
// writes its pids and sleeps, through the one-shot road (gemini) or the
// stream road (the claude and codex launches), and waits to be killed.
constexpr const char* kStarterRole = "HALYN_RUNNER_TEST_LAUNCH_STARTER";

TEST_F(GeminiTool, LaunchStarter) {
  const char* road = std::getenv(kStarterRole);
  if (road == nullptr) GTEST_SKIP() << "runs only as the starter of ALaunchEndsWithTheProcessThatStartedIt";
  ScopedEnv no_script("FAKE_AGENT_SCRIPT", nullptr);
  if (std::string_view(road) == "one-shot") {
    (void)launch({});
  } else {
    halyn_core::ProcessSpec command;
    command.argv = {binary().string()};
    auto child = start_stream_child(command);
    ASSERT_TRUE(child) << child.error().message;
    (void)run((*child)->wait());
  }
}

TEST(LaunchLifeline, ALaunchEndsWithTheProcessThatStartedIt) {
  for (const char* road : {"one-shot", "stream"}) {
    SCOPED_TRACE(road);
    halyn_testing::ScratchDir scratch;
    const auto pids = scratch.path() / "pids";
    auto starter = halyn_core::ChildProcess::start(
        {.argv = {"/proc/self/exe", "--gtest_filter=GeminiTool.LaunchStarter"},
         .environment = {.set = {{kStarterRole, road}, {"FAKE_CODEX_SLEEP_PIDS", pids.string()}}}});
    ASSERT_TRUE(starter) << starter.error().message;
    ASSERT_TRUE(halyn_testing::eventually([&] { return !read_text(pids).empty(); }, std::chrono::seconds(120)))
        << "the stand-in never started";
    std::istringstream written(read_text(pids));
    pid_t leader = 0;
    pid_t grandchild = 0;
    written >> leader >> grandchild;
    ASSERT_GT(grandchild, 0);
    ::kill(starter->pid(), SIGKILL);
    (void)run(starter->wait());
    EXPECT_TRUE(halyn_testing::eventually([&] { return halyn_testing::process_is_gone(leader); }, std::chrono::seconds(2)));
    EXPECT_TRUE(
        halyn_testing::eventually([&] { return halyn_testing::process_is_gone(grandchild); }, std::chrono::seconds(2)));
  }
}

TEST_F(GeminiTool, AMissingProgramIsASpawnFailure) {
  auto outcome = run(invoke_gemini(root_.path() / "absent", "task", {}, nullptr, nullptr, {}));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, InvokeErrc::spawn);
  EXPECT_EQ(outcome.error().message, "subprocess spawn failed: No such file or directory");
}

}  // namespace runner_test
