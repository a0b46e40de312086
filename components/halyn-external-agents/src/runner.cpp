#include "halyn/external_agents/runner.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "halyn/core/first_of.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/core/saturating.hpp"
#include "halyn/core/text.hpp"
#include "halyn/external_agents/detection.hpp"
#include "halyn/external_agents/recursion.hpp"
#include "halyn/external_agents/runner/claude_code.hpp"
#include "halyn/external_agents/runner/codex.hpp"
#include "halyn/external_agents/runner/gemini.hpp"
#include "halyn/external_agents/runner/mini_swe_agent.hpp"

namespace halyn_external_agents {

namespace {

namespace asio = boost::asio;
using halyn_core::fail;
using halyn_core::json::Json;

constexpr std::string_view kRunnerLogTarget = "halyn_external_agents::runner";
constexpr std::size_t kCapTailChars = 4000;

asio::awaitable<InvokeOutcome> within_deadline(asio::awaitable<InvokeOutcome> run, std::uint64_t secs,
                                               halyn_core::MonotonicClock& clock) {
  const auto limit = halyn_core::milliseconds_wait(halyn_core::saturating::mul(secs, 1000));
  auto raced = co_await halyn_core::first_of(std::move(run), clock.sleep_for(limit));
  if (raced.index() == 1) co_return fail(InvokeErrc::timeout, secs);
  co_return std::get<0>(std::move(raced));
}

std::string unusable_reason(const ExternalAgentSpec& spec) {
  if (const auto* unusable = std::get_if<Unusable>(&spec.execution)) return unusable->reason;
  if (spec.health && spec.health->reason) return *spec.health->reason;
  return std::string(invoke_text::kNotExecutableFallback);
}

}  // namespace

halyn_core::Result<InvokeOptions, halyn_core::json::JsonError> read_invoke_options(std::string_view text) {
  if (halyn_core::trim_whitespace(text).empty()) return InvokeOptions{};
  return halyn_core::json::read<InvokeOptions>(text);
}

InvokeOptions with_public_timeout_policy(InvokeOptions options) {
  options.timeout_secs = std::clamp(options.timeout_secs.value_or(kDefaultTimeoutSecs), kMinTimeoutSecs, kMaxTimeoutSecs);
  return options;
}

std::optional<std::uint64_t> resolved_timeout_secs(std::optional<std::uint64_t> secs) {
  if (!secs) return std::nullopt;
  return std::max(*secs, kMinTimeoutSecs);
}

boost::asio::awaitable<InvokeOutcome> invoke(std::string id, std::string task, InvokeOptions options,
                                             InvokeServices services) {
  co_return co_await invoke_with_emitter_and_cancel(std::move(id), std::move(task), std::move(options), nullptr,
                                                    nullptr, services);
}

boost::asio::awaitable<InvokeOutcome> invoke_with_emitter(std::string id, std::string task, InvokeOptions options,
                                                          EventEmitter emitter, InvokeServices services) {
  co_return co_await invoke_with_emitter_and_cancel(std::move(id), std::move(task), std::move(options),
                                                    std::move(emitter), nullptr, services);
}

boost::asio::awaitable<halyn_core::Result<AdmittedAgent, InvokeError>> admit_invocation(std::string_view id,
                                                                                        const InvokeOptions& options,
                                                                                        ProbeServices probes) {
  std::vector<ExternalAgentSpec> specs = co_await detect(probes);
  auto found = std::find_if(specs.begin(), specs.end(), [id](const ExternalAgentSpec& s) { return s.id == id; });
  if (found == specs.end()) co_return fail(InvokeErrc::spawn, fmt::format(invoke_text::kNotDetected, id));
  if (is_not_executable(*found)) {
    co_return fail(InvokeErrc::spawn, fmt::format(invoke_text::kNotExecutable, id, unusable_reason(*found)));
  }
  if (auto reason = spawn_block_reason(id)) {
    halyn_core::log::warn(kRunnerLogTarget, "external agent invocation refused (cycle guard)",
                          {{"adapter", Json(std::string(id))}, {"reason", Json(*reason)}});
    co_return fail(InvokeErrc::spawn, *reason);
  }
  const std::optional<AdapterId> adapter = from_wire(id);
  if (!adapter) co_return fail(InvokeErrc::spawn, fmt::format(invoke_text::kUnknownAdapter, id));
  if (options.isolate_network) {
    if (*adapter == AdapterId::gemini || *adapter == AdapterId::mini_swe_agent) {
      co_return fail(InvokeErrc::setup, fmt::format(invoke_text::kNoNetworkIsolation, id));
    }
  } else if (options.isolate_config && *adapter != AdapterId::codex) {
    co_return fail(InvokeErrc::setup, fmt::format(invoke_text::kNoConfigIsolation, id));
  }
  co_return AdmittedAgent{.adapter = *adapter, .spec = std::move(*found)};
}

boost::asio::awaitable<InvokeOutcome> invoke_with_emitter_and_cancel(std::string id, std::string task,
                                                                     InvokeOptions options, EventEmitter emitter,
                                                                     CancelFlag cancel, InvokeServices services) {
  HALYN_CO_ASSIGN_OR_RETURN(AdmittedAgent admitted, co_await admit_invocation(id, options, services.probes));
  switch (admitted.adapter) {
    case AdapterId::gemini:
      co_return co_await invoke_gemini(std::move(admitted.spec.binary_path), std::move(task), std::move(options),
                                       std::move(emitter), std::move(cancel), services);
    case AdapterId::claude_code:
      co_return co_await invoke_claude_code(std::move(admitted.spec.binary_path), std::move(task), std::move(options),
                                            std::move(emitter), std::move(cancel), services);
    case AdapterId::codex:
      co_return co_await invoke_codex(std::move(admitted.spec.binary_path), std::move(task), std::move(options),
                                      std::move(emitter), std::move(cancel), services);
    case AdapterId::mini_swe_agent:
      co_return co_await invoke_mini_swe_agent(std::move(admitted.spec.binary_path), std::move(task),
                                               std::move(options), std::move(emitter), std::move(cancel), services);
  }
  co_return fail(InvokeErrc::spawn, fmt::format(invoke_text::kNoLaunch, id));
}

boost::asio::awaitable<InvokeOutcome> await_invocation(boost::asio::awaitable<InvokeOutcome> run,
                                                       std::optional<std::uint64_t> timeout_secs, CancelFlag cancel,
                                                       halyn_core::MonotonicClock& clock) {
  asio::awaitable<InvokeOutcome> bounded =
      timeout_secs ? within_deadline(std::move(run), *timeout_secs, clock) : std::move(run);
  if (!cancel) co_return co_await std::move(bounded);
  auto raced = co_await halyn_core::first_of(std::move(bounded), wait_for_cancel(std::move(cancel), clock));
  if (raced.index() == 1) co_return fail(InvokeErrc::cancelled);
  co_return std::get<0>(std::move(raced));
}

boost::asio::awaitable<void> wait_for_cancel(CancelFlag cancel, halyn_core::MonotonicClock& clock) {
  // The clock's sleep ends quietly when the race cancels this branch; a
  // further sleep would throw, so the loop ends there.
  auto lost_the_race = []() -> boost::asio::awaitable<bool> {
    co_return (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none;
  };
  if (!cancel) {
    // Pending until the race that awaits it is decided by its other branch.
    do {
      co_await clock.sleep_for(halyn_core::milliseconds_wait(std::numeric_limits<std::uint64_t>::max()));
    } while (!co_await lost_the_race());
    co_return;
  }
  while (!cancel->load(std::memory_order_acquire)) {
    co_await clock.sleep_for(kCancelPoll);
    if (co_await lost_the_race()) co_return;
  }
}

StderrDrain spawn_stderr_drain(std::shared_ptr<halyn_core::ChildProcess> child) {
  auto drain = [](std::shared_ptr<halyn_core::ChildProcess> child) -> asio::awaitable<std::string> {
    std::string kept;
    for (;;) {
      auto chunk = co_await child->read_chunk(halyn_core::OutputStream::standard_error);
      if (!chunk || !*chunk) break;
      const std::size_t room = kStderrCap - kept.size();
      kept.append(**chunk, 0, std::min(room, (*chunk)->size()));
    }
    co_return kept;
  };
  return StderrDrain::spawn(halyn_core::runtime().executor(), drain(std::move(child)));
}

boost::asio::awaitable<InvokeOutcome> process_stream(halyn_core::ChildProcess& child, const EventEmitter& emitter) {
  InvokeResult result;
  for (;;) {
    auto line = co_await child.read_line(halyn_core::OutputStream::standard_output);
    if (!line) {
      const std::string reason = halyn_core::start_failure_text(line.error());
      co_return fail(InvokeErrc::io, fmt::format(invoke_text::kStdoutRead, reason));
    }
    if (!*line) co_return result;
    std::string_view text = **line;
    if (text.ends_with('\r')) text.remove_suffix(1);
    ParsedLine parsed = parse_line(text);
    if (!parsed) continue;
    if (!*parsed) {
      if (result.answer.empty() && !result.error) {
        result.error = fmt::format(invoke_text::kMalformed, parsed->error().message);
      }
      continue;
    }
    if (emitter && *emitter) (*emitter)(**parsed);
    apply_event(result, std::move(**parsed));
  }
}

halyn_core::Result<std::shared_ptr<halyn_core::ChildProcess>, InvokeError> start_stream_child(
    const halyn_core::ProcessSpec& command) {
  auto started = halyn_core::ChildProcess::start({.argv = command.argv,
                                                  .program = command.program,
                                                  .environment = command.environment,
                                                  .working_directory = command.working_directory,
                                                  .lifeline = true,
                                                  .stop_grace = std::chrono::milliseconds(0)});
  if (!started) return fail(InvokeErrc::spawn, halyn_core::start_failure_text(started.error()));
  return std::make_shared<halyn_core::ChildProcess>(std::move(*started));
}

boost::asio::awaitable<InvokeOutcome> run_stream_child(std::shared_ptr<halyn_core::ChildProcess> child,
                                                       std::string input, StreamReader read, EventEmitter emitter,
                                                       std::uint32_t dropped) {
  using HandOver = halyn_core::Result<void, halyn_core::ProcessError>;
  auto hand_over = [](std::shared_ptr<halyn_core::ChildProcess> child, std::string input) -> asio::awaitable<HandOver> {
    HandOver written = co_await child->write(std::move(input));
    child->close_input();
    co_return written;
  };
  // Both tasks hold the child: losing the race drops them, which aborts
  // them, and the child's group goes with the last of its owners.
  StderrDrain drain = spawn_stderr_drain(child);
  auto writer = halyn_core::AbortOnDropTask<HandOver>::spawn(halyn_core::runtime().executor(),
                                                             hand_over(child, std::move(input)));
  HALYN_CO_ASSIGN_OR_RETURN(InvokeResult result, co_await read(*child, emitter));
  auto written = co_await writer.join();
  if (!written) co_return fail(InvokeErrc::setup, fmt::format(invoke_text::kStdinWrite, written.error().text));
  if (!*written) {
    if (written->error().kind == halyn_core::ProcessErrc::stdin_closed) {
      co_return fail(InvokeErrc::setup, invoke_text::kStdinClosed);
    }
    co_return fail(InvokeErrc::setup,
                   fmt::format(invoke_text::kStdinWrite, halyn_core::start_failure_text(written->error())));
  }
  result.dropped_attachments = dropped;
  co_return co_await apply_exit_status(*child, std::move(result), drain);
}

std::string exit_code_text(const halyn_core::ExitStatus& status, std::string_view standard_error) {
  const int code = status.exited() ? status.code : -1;
  const std::string text = halyn_core::to_utf8_lossy(standard_error);
  return fmt::format(invoke_text::kExitCode, code, halyn_core::trim_whitespace(text));
}

boost::asio::awaitable<InvokeOutcome> apply_exit_status(halyn_core::ChildProcess& child, InvokeResult result,
                                                        StderrDrain& drain) {
  auto status = co_await child.wait();
  if (!status) {
    co_return fail(InvokeErrc::io, fmt::format(invoke_text::kWait, halyn_core::start_failure_text(status.error())));
  }
  if (status->success() || result.is_error) co_return result;
  std::string standard_error;
  if (drain.holds()) standard_error = (co_await drain.join()).value_or("");
  result.is_error = true;
  result.error = exit_code_text(*status, standard_error);
  co_return result;
}

std::string cap_tail(std::string_view text) {
  auto step = [text](std::size_t at) {
    std::size_t length = 0;
    (void)halyn_core::decode_utf8_at(text, at, length);
    return at + length;
  };
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); i = step(i)) ++count;
  if (count <= kCapTailChars) return std::string(text);
  std::size_t start = 0;
  for (std::size_t skipped = 0; skipped < count - kCapTailChars; ++skipped) start = step(start);
  return "\u2026" + std::string(text.substr(start));
}

void log_invocation_started(std::string_view adapter, const std::filesystem::path& binary, std::string_view task) {
  halyn_core::log::info(kRunnerLogTarget, "external agent invocation started",
                        {{"adapter", Json(std::string(adapter))},
                         {"binary", Json(halyn_core::to_utf8_lossy(binary.native()))},
                         {"task_len", Json(static_cast<std::uint64_t>(task.size()))}});
}

}  // namespace halyn_external_agents
