#include "halyn/external_agents/runner/mini_swe_agent.hpp"

#include <fcntl.h>

#include <algorithm>
#include <deque>
#include <limits>

#include <fmt/format.h>

#include "halyn/core/env.hpp"
#include "halyn/core/json_access.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/scratch_directory.hpp"
#include "halyn/core/text.hpp"
#include "halyn/external_agents/detection.hpp"
#include "halyn/external_agents/recursion.hpp"
#include "halyn/external_agents/runner/gemini.hpp"
#include "launch_support.hpp"

namespace halyn_external_agents {

namespace {

namespace asio = boost::asio;
using halyn_core::fail;
using halyn_core::json::Json;
using halyn_core::json::member;
using halyn_core::json::member_path;
using halyn_core::json::string_of;

constexpr std::string_view kMiniId = "mini-swe-agent";
constexpr std::string_view kMiniLogTarget = "halyn_external_agents::runner";
constexpr std::uint64_t kWallTimeMargin = 15;
constexpr std::size_t kTailLines = 12;
constexpr std::size_t kExitTextChars = 600;

bool blank(std::string_view text) { return halyn_core::trim_whitespace(text).empty(); }

int exit_code(const halyn_core::ExitStatus& status) { return status.exited() ? status.code : -1; }

halyn_core::FsResult<std::string> read_trajectory(halyn_core::FileSystem& fs, const std::filesystem::path& path) {
  HALYN_ASSIGN_OR_RETURN(halyn_core::UniqueFd fd, halyn_core::open_regular_file(fs, halyn_core::kWorkingDirectory,
                                                                                path, O_RDONLY | O_CLOEXEC));
  return halyn_core::read_to_end(fs, fd.get());
}

struct MiniRun {
  halyn_core::ProcessSpec command;
  std::filesystem::path trajectory;
  halyn_core::MonotonicClock::time_point started;
  std::uint32_t dropped = 0;
};

asio::awaitable<InvokeOutcome> run_mini(MiniRun run, EventEmitter emitter, InvokeServices services) {
  halyn_core::ProcessResult ran = co_await services.runner->run(std::move(run.command));
  if (!ran) co_return std::unexpected(launch_support::one_shot_failure(ran.error()));
  const std::uint64_t duration = launch_support::elapsed_ms(*services.clock, run.started);
  const std::string standard_error = halyn_core::into_utf8_lossy(std::move(ran->standard_error.bytes));
  auto text = read_trajectory(*services.files, run.trajectory);
  if (text && !halyn_core::is_utf8(*text)) text = std::unexpected(halyn_core::os_error(EILSEQ));
  if (!text) {
    co_return fail(InvokeErrc::setup, fmt::format(mini_text::kNoTrajectory, launch_support::path_text(run.trajectory),
                                                  halyn_core::os_reason(text.error()), mini_stderr_tail(standard_error, ran->status)));
  }
  HALYN_CO_ASSIGN_OR_RETURN(InvokeResult result, parse_mini_trajectory(*text, duration));
  result.dropped_attachments = run.dropped;
  if (!result.is_error && !ran->status.success()) {
    result.is_error = true;
    result.error = fmt::format(mini_text::kSubmittedButExited, exit_code(ran->status),
                               halyn_core::trim_whitespace(standard_error));
  }
  if (emitter && *emitter && !result.answer.empty()) (*emitter)(synth_assistant_event("", text_block(result.answer)));
  co_return result;
}

}  // namespace

std::vector<std::string> build_mini_swe_agent_args(const InvokeOptions& options, std::string_view task,
                                                   const std::filesystem::path& trajectory,
                                                   std::optional<std::uint64_t> timeout_secs) {
  std::vector<std::string> args = {"--agent-class", "default", "-c", "mini.yaml"};
  if (options.max_turns && *options.max_turns != 0) {
    args.insert(args.end(), {"-c", fmt::format("agent.step_limit={}", *options.max_turns)});
  }
  args.insert(args.end(), {"-c", "agent.cost_limit=3"});
  if (timeout_secs) {
    const std::uint64_t wall = std::max<std::uint64_t>(*timeout_secs > kWallTimeMargin ? *timeout_secs - kWallTimeMargin : 0, 1);
    args.insert(args.end(), {"-c", fmt::format("agent.wall_time_limit_seconds={}", wall)});
  }
  if (options.model && !blank(*options.model)) {
    args.insert(args.end(), {"-m", *options.model});
    std::string_view model = *options.model;
    while (!model.empty() && halyn_core::is_white_space(static_cast<unsigned char>(model.front()))) model.remove_prefix(1);
    if (halyn_core::ascii_lower(model).starts_with("openai/")) {
      args.insert(args.end(), {"--model-class", "litellm_response"});
    }
  }
  args.insert(args.end(), {"-o", launch_support::path_text(trajectory), "-t", std::string(task)});
  return args;
}

void mini_child_env(halyn_core::ProcessSpec& command) {
  command.environment.set["MSWEA_CONFIGURED"] = "true";
  command.environment.set["MSWEA_SILENT_STARTUP"] = "1";
}

std::string mini_stderr_tail(std::string_view standard_error, const halyn_core::ExitStatus& status) {
  const std::string_view trimmed = halyn_core::trim_whitespace(standard_error);
  if (trimmed.empty()) return fmt::format(mini_text::kExitCode, exit_code(status));
  std::deque<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t feed = trimmed.find('\n', start);
    std::string_view line = trimmed.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lines.size() > kTailLines) lines.pop_front();
    if (feed == std::string_view::npos) break;
    start = feed + 1;
  }
  std::string tail;
  for (std::string_view line : lines) {
    if (!tail.empty()) tail += '\n';
    tail += line;
  }
  return tail;
}

InvokeOutcome parse_mini_trajectory(std::string_view text, std::uint64_t duration_ms) {
  auto parsed = halyn_core::json::parse(text);
  if (!parsed) return fail(InvokeErrc::setup, fmt::format(mini_text::kNotJson, parsed.error().message));
  const Json& root = *parsed;
  const auto exit_status = string_of(member_path(root, {"info", "exit_status"}));
  if (!exit_status || blank(*exit_status)) {
    return fail(InvokeErrc::setup, fmt::format(mini_text::kNoExitStatus, kSampleTrajectories));
  }
  const std::string submission(string_of(member_path(root, {"info", "submission"})).value_or(""));
  const auto api_calls = static_cast<std::uint32_t>(std::min<std::uint64_t>(
      halyn_core::json::count(member_path(root, {"info", "model_stats", "api_calls"})),
      std::numeric_limits<std::uint32_t>::max()));
  std::optional<double> cost;
  if (const Json* value = member_path(root, {"info", "model_stats", "instance_cost"}); value && value->is_number()) {
    cost = value->get<double>();
  }

  InvokeResult result;
  const Json* messages = member(root, "messages");
  const bool listed = messages != nullptr && messages->is_array();
  if (listed) {
    for (const Json& message : *messages) {
      const Json* actions = member_path(message, {"extra", "actions"});
      if (actions == nullptr || !actions->is_array()) continue;
      for (const Json& action : *actions) {
        result.tool_uses.push_back(ToolUseRequest{.id = std::string(string_of(member(action, "tool_call_id")).value_or("")),
                                                  .name = "bash",
                                                  .input = action});
      }
    }
  }
  std::string exit_text;
  if (listed && !messages->empty()) {
    const Json& last = messages->back();
    if (string_of(member(last, "role")) == "exit") {
      if (auto content = string_of(member(last, "content"))) exit_text = std::string(halyn_core::trim_whitespace(*content));
    }
  }
  if (!blank(submission)) {
    result.answer = submission;
  } else {
    result.answer = exit_text;
    if (listed) {
      for (auto it = messages->rbegin(); it != messages->rend(); ++it) {
        if (string_of(member(*it, "role")) != "assistant") continue;
        auto content = string_of(member(*it, "content"));
        if (content && !blank(*content)) result.answer = std::string(*content);
        break;
      }
    }
  }
  result.turns = api_calls;
  result.tool_calls = static_cast<std::uint32_t>(
      std::min<std::size_t>(result.tool_uses.size(), std::numeric_limits<std::uint32_t>::max()));
  result.duration_ms = duration_ms;
  result.total_cost_usd = cost;

  if (*exit_status != "Submitted") {
    std::string error = fmt::format(mini_text::kNotSubmitted, *exit_status, api_calls);
    if (!exit_text.empty() && exit_text != *exit_status) {
      const std::string_view kept = halyn_core::leading_characters(exit_text, kExitTextChars);
      error += ": ";
      error += kept;
      if (kept.size() < exit_text.size()) error += "\u2026 (truncated)";
    }
    if (result.tool_uses.empty()) return fail(InvokeErrc::setup, fmt::format(mini_text::kNoAction, error));
    result.is_error = true;
    result.error = std::move(error);
  }
  return result;
}

boost::asio::awaitable<InvokeOutcome> invoke_mini_swe_agent(std::filesystem::path binary_path, std::string task,
                                                            InvokeOptions options, EventEmitter emitter,
                                                            CancelFlag cancel, InvokeServices services) {
  log_invocation_started(kMiniId, binary_path, task);
  if ((!options.model || blank(*options.model)) && !halyn_core::env_is_set("MSWEA_MODEL_NAME")) {
    co_return fail(InvokeErrc::setup, mini_text::kNoModel);
  }
  auto adapter = [] { return Json(std::string(kMiniId)); };
  if (options.mcp_endpoint && !options.mcp_endpoint->empty()) {
    halyn_core::log::warn(kMiniLogTarget, mini_text::kMcpIgnored, {{"adapter", adapter()}});
  }
  if (options.allowed_tools) halyn_core::log::warn(kMiniLogTarget, mini_text::kToolsIgnored, {{"adapter", adapter()}});
  MiniRun run;
  run.dropped = static_cast<std::uint32_t>(
      std::min<std::size_t>(options.attachments.size(), std::numeric_limits<std::uint32_t>::max()));
  if (run.dropped != 0) {
    halyn_core::log::warn(kMiniLogTarget, mini_text::kNoImages,
                          {{"adapter", adapter()}, {"dropped", Json(static_cast<std::uint64_t>(run.dropped))}});
  }
  const std::optional<std::uint64_t> timeout = resolved_timeout_secs(options.timeout_secs);
  auto directory = halyn_core::ScratchDirectory::create_with_alphanumerics(".tmp", launch_support::kRandomNameChars, std::nullopt, *services.files);
  if (!directory) co_return fail(InvokeErrc::setup, fmt::format(mini_text::kTrajectoryDir, halyn_core::os_reason(directory.error())));
  run.trajectory = directory->path() / "run.traj.json";
  run.started = services.clock->now();

  run.command = base_command(binary_path);
  stamp_child(run.command, kMiniId);
  for (std::string& argument : build_mini_swe_agent_args(options, task, run.trajectory, timeout)) {
    run.command.argv.push_back(std::move(argument));
  }
  run.command.working_directory = options.cwd;
  mini_child_env(run.command);
  run.command.input = std::monostate{};
  // Standard output is never looked at; standard error explains the end.
  run.command.stdout_cap = 0;
  run.command.stderr_cap = kStderrCap;
  run.command.cap_keeps = halyn_core::ProcessSpec::CapKeeps::last;
  run.command.stop_grace = std::chrono::milliseconds(0);
  run.command.lifeline = true;

  co_return co_await await_invocation(run_mini(std::move(run), std::move(emitter), services), timeout,
                                      std::move(cancel), *services.clock);
}

}  // namespace halyn_external_agents
