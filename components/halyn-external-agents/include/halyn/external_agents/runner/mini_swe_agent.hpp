// The mini-swe-agent launch: one run of the tool's default agent under a
// cost limit and a wall-time limit a little inside the invocation's
// time-out, scored from the trajectory file it writes, never from its
// output.
//
// The tool takes no images, has no MCP support and no tool allowlist (a
// shell is its one tool, so each action of the trajectory is one "bash"
// tool use); those options are warned about and dropped. It has no default
// model either: without a model option and without `MSWEA_MODEL_NAME` in
// the environment the invocation is refused before anything is made.
//
// Output cannot exhaust memory: standard output is drained and dropped,
// standard error keeps its last 262,144 bytes, which explain how a run
// ended; both pipes are read to their end so that the tool never blocks.
//
// Thread-safety: the launch runs on the awaiting task; the trajectory is
// read with a blocking call on that task once the tool exited.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/process.hpp"
#include "halyn/external_agents/runner.hpp"

namespace halyn_external_agents {

// Where trajectories of the shape `parse_mini_trajectory` reads are kept, as
// the missing-exit-status text names it.
inline constexpr std::string_view kSampleTrajectories = "components/halyn-external-agents/tests/trajectories/";

namespace mini_text {
inline constexpr std::string_view kNoModel =
    "mini-swe-agent has no default model \u2014 pass a model to pin the backbone (`--external-model openai/gpt-5.5`, "
    "a litellm id including the provider prefix) or set MSWEA_MODEL_NAME";
inline constexpr std::string_view kMcpIgnored =
    "mcp_endpoint supplied but mini-swe-agent has no MCP support (bash is its only tool); the agent runs without "
    "HALYN's MCP namespace";
inline constexpr std::string_view kToolsIgnored =
    "allowed_tools supplied but mini-swe-agent has no tool allowlist (bash is its only tool); the setting is ignored";
inline constexpr std::string_view kNoImages = "mini-swe-agent has no image input; attachments dropped";
inline constexpr std::string_view kTrajectoryDir = "could not create trajectory temp dir: {}";
inline constexpr std::string_view kNoTrajectory =
    "mini-swe-agent wrote no trajectory to {} ({}); it exited before the agent loop started: {}";
inline constexpr std::string_view kNotJson =
    "mini-swe-agent's trajectory file is not valid JSON ({}); the run cannot be scored because nothing readable says "
    "what it did";
inline constexpr std::string_view kNoExitStatus =
    "mini-swe-agent's trajectory has no `info.exit_status` \u2014 the format this adapter parses has changed, so the "
    "run cannot be scored (trajectories of the expected shape are kept in {})";
inline constexpr std::string_view kNotSubmitted =
    "mini-swe-agent ended with exit_status `{}` after {} model call(s) instead of submitting";
inline constexpr std::string_view kNoAction = "{} \u2014 no action ran, so no work exists to score";
inline constexpr std::string_view kSubmittedButExited = "mini-swe-agent submitted but exited {}: {}";
inline constexpr std::string_view kExitCode = "exit code {}";
}  // namespace mini_text

// The default agent and "mini.yaml", the step limit (unless 0), the cost
// limit, the wall time (time-out − 15 s, at least 1), the model (with the
// litellm response class for an "openai/" one), "-o" and "-t".
std::vector<std::string> build_mini_swe_agent_args(const InvokeOptions& options, std::string_view task,
                                                   const std::filesystem::path& trajectory,
                                                   std::optional<std::uint64_t> timeout_secs);

// `MSWEA_CONFIGURED` and `MSWEA_SILENT_STARTUP` on the child.
void mini_child_env(halyn_core::ProcessSpec& command);

// The last 12 lines of the trimmed text (carriage returns before line feeds
// dropped), or "exit code {}" when the trimmed text is empty.
std::string mini_stderr_tail(std::string_view standard_error, const halyn_core::ExitStatus& status);

// The result a trajectory file's text scores to.
InvokeOutcome parse_mini_trajectory(std::string_view text, std::uint64_t duration_ms);

boost::asio::awaitable<InvokeOutcome> invoke_mini_swe_agent(std::filesystem::path binary_path, std::string task,
                                                            InvokeOptions options, EventEmitter emitter,
                                                            CancelFlag cancel, InvokeServices services = {});

}  // namespace halyn_external_agents
