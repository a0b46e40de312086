// The invocation runner: one headless task through one coding-agent tool,
// run as a child process, ending in one `InvokeResult` or one `InvokeError`.
//
// Road of an invocation: detect afresh; refuse, in this order, an agent not
// detected, one that cannot be executed, one the recursion guard refuses
// (logged as a WARN), an unknown adapter and an isolation the agent cannot
// honour; then the agent's launch builds its command (stamped with
// `HALYN_INVOKED_BY`), starts it and races its run against the time-out and
// the cancel flag in `await_invocation`. A refusal starts and writes
// nothing. A child's own failure (a non-zero exit) is a result with
// `is_error`, not an error.
//
// What stays true of every launch: the child inherits this whole
// environment; when the race is lost (time-out, cancellation) the child's
// whole process group is stopped at once and reaped, and everything it
// produced so far is dropped; temporary files and directories of the launch
// are deleted whatever the outcome; the child's group is tied to this
// process by the process layer's lifeline, so a launch never outlives the
// process that started it, however that process ends.
//
// Thread-safety: the invocation runs on the awaiting task. The emitter is
// called from that task's polling thread, one event at a time; the cancel
// flag may be set from any thread and is seen within about 50 ms.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/abort_on_drop_task.hpp"
#include "halyn/core/clock.hpp"
#include "halyn/core/error.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/process.hpp"
#include "halyn/core/record.hpp"
#include "halyn/external_agents/adapters.hpp"
#include "halyn/external_agents/protocol.hpp"

namespace halyn_external_agents {

enum class InvokeErrc { spawn, setup, io, timeout, cancelled };

constexpr std::string_view error_format(InvokeErrc e) {
  switch (e) {
    case InvokeErrc::spawn: return "subprocess spawn failed: {}";
    case InvokeErrc::setup: return "subprocess setup failed: {}";
    case InvokeErrc::io: return "subprocess I/O failed: {}";
    case InvokeErrc::timeout: return "subprocess timed out after {}s";
    case InvokeErrc::cancelled: return "subprocess cancelled";
  }
  return "";
}

// A refusal before the spawn is `spawn` or `setup` too; those are the
// caller's to fix, as is a tool that does not start.
constexpr halyn_core::FailureClass failure_class(InvokeErrc e) {
  switch (e) {
    case InvokeErrc::spawn: return halyn_core::FailureClass::unavailable;
    case InvokeErrc::setup: return halyn_core::FailureClass::invalid_input;
    case InvokeErrc::io: return halyn_core::FailureClass::internal;
    case InvokeErrc::timeout: return halyn_core::FailureClass::deadline_exceeded;
    case InvokeErrc::cancelled: return halyn_core::FailureClass::cancelled;
  }
  return halyn_core::FailureClass::internal;
}

using InvokeError = halyn_core::Error<InvokeErrc>;
using InvokeOutcome = halyn_core::Result<InvokeResult, InvokeError>;

// The details the runner and the launches put in `InvokeError` and in
// `InvokeResult::error`.
namespace invoke_text {
inline constexpr std::string_view kNotDetected = "no detected external agent with id `{}`";
inline constexpr std::string_view kNotExecutable = "external agent `{}` is installed but cannot be executed: {}";
inline constexpr std::string_view kNotExecutableFallback = "binary is not executable";
inline constexpr std::string_view kUnknownAdapter = "unknown adapter id: {}";
inline constexpr std::string_view kNoNetworkIsolation =
    "external agent `{}` cannot be run without network access: HALYN has no verified way to cut its web access, so "
    "it refuses rather than run it with the web";
inline constexpr std::string_view kNoConfigIsolation =
    "external agent `{}` cannot be run without its user's own configuration while keeping its login, so it refuses "
    "rather than load that configuration; use `external:codex` for this work";
inline constexpr std::string_view kNoLaunch = "no launch for external agent `{}` in this build";
inline constexpr std::string_view kStdinClosed = "stdin closed unexpectedly";
inline constexpr std::string_view kStdinWrite = "stdin write: {}";
inline constexpr std::string_view kStdinNewline = "stdin newline: {}";
inline constexpr std::string_view kStdoutMissing = "stdout missing";
inline constexpr std::string_view kStderrMissing = "stderr missing";
inline constexpr std::string_view kStdoutRead = "stdout read: {}";
inline constexpr std::string_view kWait = "wait: {}";
inline constexpr std::string_view kMalformed = "malformed JSON: {}";
inline constexpr std::string_view kExitCode = "exit code {}: {}";
}  // namespace invoke_text

struct ImageAttachment {
  std::filesystem::path path;
  // Never consulted: the file's bytes decide its type.
  std::optional<std::string> media_type;
};

struct InvokeOptions {
  bool isolate_network = false;
  bool isolate_config = false;
  std::optional<std::filesystem::path> cwd;
  std::optional<std::vector<std::string>> allowed_tools;
  std::optional<std::uint32_t> max_turns;
  std::optional<std::string> model;
  std::optional<std::uint64_t> timeout_secs;
  std::optional<std::string> mcp_endpoint;
  std::vector<ImageAttachment> attachments;
  std::optional<std::filesystem::path> mcp_config_dir;
};

inline const auto& json_record(std::type_identity<ImageAttachment>) {
  using namespace halyn_core::json;
  static const Record<ImageAttachment> r("ImageAttachment", {
                                                                field("path", &ImageAttachment::path),
                                                                field("media_type", &ImageAttachment::media_type),
                                                            });
  return r;
}

inline const auto& json_record(std::type_identity<InvokeOptions>) {
  using namespace halyn_core::json;
  static const Record<InvokeOptions> r(
      "InvokeOptions", {
                           field("isolate_network", &InvokeOptions::isolate_network).or_default(),
                           field("isolate_config", &InvokeOptions::isolate_config).or_default(),
                           field("cwd", &InvokeOptions::cwd),
                           field("allowed_tools", &InvokeOptions::allowed_tools),
                           field("max_turns", &InvokeOptions::max_turns),
                           field("model", &InvokeOptions::model),
                           field("timeout_secs", &InvokeOptions::timeout_secs),
                           field("mcp_endpoint", &InvokeOptions::mcp_endpoint),
                           field("attachments", &InvokeOptions::attachments).or_default(),
                           field("mcp_config_dir", &InvokeOptions::mcp_config_dir),
                       });
  return r;
}

// Blank or empty text gives every default; otherwise one JSON object.
halyn_core::Result<InvokeOptions, halyn_core::json::JsonError> read_invoke_options(std::string_view text);

inline constexpr std::uint64_t kDefaultTimeoutSecs = 300;
inline constexpr std::uint64_t kMinTimeoutSecs = 1;
inline constexpr std::uint64_t kMaxTimeoutSecs = 3600;

// Every invocation from Python: no time-out becomes 300 s, then any value is
// held within 1..3600 s.
InvokeOptions with_public_timeout_policy(InvokeOptions options);
// None stays none; a value is raised to at least 1 s.
std::optional<std::uint64_t> resolved_timeout_secs(std::optional<std::uint64_t> secs);

// Receives each event of the agent's output, in order.
using EventEmitter = std::shared_ptr<const std::function<void(StreamEvent)>>;
// Set to true (from any thread) to stop the invocation.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

inline constexpr std::chrono::milliseconds kCancelPoll{50};
// Bytes of standard error an invocation keeps; the rest is read and dropped.
inline constexpr std::size_t kStderrCap = 262'144;

// Where an invocation finds its tools, starts its one-shot children,
// measures time and makes its temporary files; the process-wide ones unless
// a test says otherwise. All must outlive the invocation.
struct InvokeServices {
  ProbeServices probes;
  halyn_core::ProcessRunner* runner = &halyn_core::default_process_runner();
  halyn_core::MonotonicClock* clock = &halyn_core::steady_clock_source();
  halyn_core::FileSystem* files = &halyn_core::default_file_system();
};

boost::asio::awaitable<InvokeOutcome> invoke(std::string id, std::string task, InvokeOptions options,
                                             InvokeServices services = {});
boost::asio::awaitable<InvokeOutcome> invoke_with_emitter(std::string id, std::string task, InvokeOptions options,
                                                          EventEmitter emitter, InvokeServices services = {});
boost::asio::awaitable<InvokeOutcome> invoke_with_emitter_and_cancel(std::string id, std::string task,
                                                                     InvokeOptions options, EventEmitter emitter,
                                                                     CancelFlag cancel, InvokeServices services = {});

// An invocation the refusal checks let through: the agent and its tool.
struct AdmittedAgent {
  AdapterId adapter;
  ExternalAgentSpec spec;
};

// Steps before the launch: detection and the refusals, in their order.
boost::asio::awaitable<halyn_core::Result<AdmittedAgent, InvokeError>> admit_invocation(std::string_view id,
                                                                                        const InvokeOptions& options,
                                                                                        ProbeServices probes);

// Races `run` against a deadline of `timeout_secs` (none: no deadline; one
// too far for the clock never fires) and `wait_for_cancel(cancel)`. The
// first to end decides: the run's own outcome, `timeout`, or `cancelled`;
// the loser is cancelled and waited for. The run starts first, so a work
// that starts a child inside `run` starts it even under a flag already set.
// A one-shot run of the process layer that loses stops and reaps its group.
boost::asio::awaitable<InvokeOutcome> await_invocation(
    boost::asio::awaitable<InvokeOutcome> run, std::optional<std::uint64_t> timeout_secs, CancelFlag cancel,
    halyn_core::MonotonicClock& clock = halyn_core::steady_clock_source());

// Ends once the flag reads true (checked every 50 ms); never without a flag.
boost::asio::awaitable<void> wait_for_cancel(CancelFlag cancel,
                                             halyn_core::MonotonicClock& clock = halyn_core::steady_clock_source());

// The task that reads the child's standard error to its end, keeping the
// first `kStderrCap` bytes; a read error ends it quietly. The task holds the
// child, so its pipe outlives the read: dropping the handle aborts the task,
// and the child is released (its group stopped) once the task ended and
// every other owner let go of it.
using StderrDrain = halyn_core::AbortOnDropTask<std::string>;
StderrDrain spawn_stderr_drain(std::shared_ptr<halyn_core::ChildProcess> child);

// Reads stream-JSON lines of the child's standard output to its end: each
// event goes to the emitter, then into the result. A line that does not
// parse sets "malformed JSON: {}" only while the answer is empty and no
// error is set. A failed read is `io` "stdout read: {}".
boost::asio::awaitable<InvokeOutcome> process_stream(halyn_core::ChildProcess& child, const EventEmitter& emitter);

// Folds the standard output of a stream-reading launch's child into a result.
using StreamReader =
    std::function<boost::asio::awaitable<InvokeOutcome>(halyn_core::ChildProcess& child, const EventEmitter& emitter)>;

// Starts `command` as a long-lived child with its three streams on pipes,
// its whole group killed at once when the last owner lets go or when this
// process dies (the lifeline). A failure is `spawn` with the system's text.
halyn_core::Result<std::shared_ptr<halyn_core::ChildProcess>, InvokeError> start_stream_child(
    const halyn_core::ProcessSpec& command);

// The run of a stream-reading launch, to be raced in `await_invocation` so
// that the time-out and the cancel flag cover every step: `input` goes to the
// child's standard input (closed after it) while `read` folds its standard
// output and its standard error drains; a hand-over that failed is `setup`
// ("stdin write: {}") once the output ended; then `dropped` is set and the
// exit-status rule applies. Writing beside the reading means a child that
// answers before it read all of a large input is never stuck on a full pipe.
boost::asio::awaitable<InvokeOutcome> run_stream_child(std::shared_ptr<halyn_core::ChildProcess> child,
                                                       std::string input, StreamReader read, EventEmitter emitter,
                                                       std::uint32_t dropped);

// "exit code {code}: {the trimmed standard error}", code -1 for a signal.
std::string exit_code_text(const halyn_core::ExitStatus& status, std::string_view standard_error);

// The exit-status rule after a stream ended: waits for the child (`io`
// "wait: {}"); success or a result already failed stands; otherwise the
// drain is joined and the result failed with `exit_code_text`.
boost::asio::awaitable<InvokeOutcome> apply_exit_status(halyn_core::ChildProcess& child, InvokeResult result,
                                                        StderrDrain& drain);

// At most the last 4000 characters; more are cut to "…" and the last 4000.
std::string cap_tail(std::string_view text);

// The INFO record every launch opens with.
void log_invocation_started(std::string_view adapter, const std::filesystem::path& binary, std::string_view task);

}  // namespace halyn_external_agents
