#include "engine/dispatch_codex.hpp"

#include <utility>

#include <fmt/format.h>

#include "halyn/core/log.hpp"
#include "halyn/core/scratch_directory.hpp"
#include "halyn/core/text.hpp"
#include "halyn/inference/backend/codex_cli.hpp"

namespace halyn_inference::dispatch {

namespace {

namespace codex = backend::codex_cli;

constexpr std::string_view kCodexTarget = "halyn_inference::backend::codex_cli";
constexpr std::string_view kCodexBackend = "codex-cli";

// The texts of a failed run; "{}" as each names.
constexpr std::string_view kScratchFailed = "create Codex CLI scratch directory: {}";
constexpr std::string_view kSpawnFailed = "spawn Codex CLI `{}`: {}; install Codex and run `codex login` with ChatGPT";
constexpr std::string_view kStdinUnavailable = "Codex CLI stdin was not available";
constexpr std::string_view kCommunicateFailed = "communicate with Codex CLI: {}";
constexpr std::string_view kTimedOut = "Codex CLI did not finish within {} seconds";
constexpr std::string_view kExitedWithStatus = "Codex CLI exited with status {}: {}";
constexpr std::string_view kStartupNotice = "Codex text-only generation completed with a disabled-capability startup notice";

InferenceError codex_failure(std::string text) { return InferenceError::inference_failed(std::move(text)); }

// Images, video or audio anywhere in the request: its image list, or any
// multimodal user turn (whatever that turn holds).
bool codex_carries_media(const tasks::generate::GenerateRequest& request) {
  if (request.images && !request.images->empty()) return true;
  if (!request.messages) return false;
  for (const auto& message : *request.messages) {
    if (std::holds_alternative<halyn_inference_types::Message::UserMultimodal>(message)) return true;
  }
  return false;
}

// The failure to make the run's scratch directory, in the system's words.
InferenceError scratch_failure(const halyn_core::FsError& error) {
  return codex_failure(fmt::format(fmt::runtime(kScratchFailed), halyn_core::os_reason(error)));
}

InferenceError codex_process_failure(const halyn_core::ProcessError& error, const std::string& program,
                               std::chrono::seconds limit) {
  using halyn_core::ProcessErrc;
  switch (error.kind) {
    case ProcessErrc::program_not_runnable:
    case ProcessErrc::working_directory:
    case ProcessErrc::start_failed:
    case ProcessErrc::invalid_spec:
    case ProcessErrc::lifeline:
      return codex_failure(fmt::format(fmt::runtime(kSpawnFailed), program, halyn_core::start_failure_text(error)));
    case ProcessErrc::stdin_closed: return codex_failure(std::string(kStdinUnavailable));
    case ProcessErrc::timed_out: return codex_failure(fmt::format(fmt::runtime(kTimedOut), limit.count()));
    case ProcessErrc::stdin_write:
    case ProcessErrc::output_read:
    case ProcessErrc::output_not_piped:
    case ProcessErrc::wait_failed:
    case ProcessErrc::abandoned:
    case ProcessErrc::log_file: break;
  }
  return codex_failure(fmt::format(fmt::runtime(kCommunicateFailed), error.message));
}

// "3", or "signal 9" for a child a signal ended.
std::string codex_exit_status(const halyn_core::ExitStatus& status) {
  if (status.exited()) return std::to_string(status.code);
  return fmt::format("signal {}", status.signal);
}

}  // namespace

boost::asio::awaitable<halyn_core::Result<CodexOutput, InferenceError>> dispatch_codex(
    const schema::ModelSchema& row, const tasks::generate::GenerateRequest& request,
    std::optional<std::string> context, CodexRunOptions options) {
  if (codex_carries_media(request)) {
    co_return std::unexpected(InferenceError::mode_not_implemented(
        "multimodal-content", kCodexBackend, "the subscription-backed Codex source is text-only"));
  }
  if (request.response_format) {
    co_return std::unexpected(InferenceError::mode_not_implemented(
        "response-format", kCodexBackend,
        "the subscription-backed Codex source returns plain text and does not expose provider-enforced schemas"));
  }

  const bool proposal_mode = (request.messages && !request.messages->empty()) ||
                             (request.tools && !request.tools->empty());
  const std::string program = codex::configured_binary();
  const auto* source = std::get_if<schema::ModelSource::CodexCli>(&row.source);
  const codex::ModelSpec spec = codex::parse_model_spec(source ? std::string_view(source->model) : std::string_view());

  // The run's working directory, removed when the run ends however it ends.
  auto scratch = halyn_core::ScratchDirectory::create("halyn-codex-");
  if (!scratch) co_return std::unexpected(scratch_failure(scratch.error()));

  std::string input;
  if (proposal_mode) {
    input = codex::proposal_prompt(request, context ? std::optional<std::string_view>(*context) : std::nullopt);
  } else if (context && !halyn_core::trim_whitespace(*context).empty()) {
    input = fmt::format("Context:\n{}\n\nRequest:\n{}", *context, request.prompt);
  } else {
    input = request.prompt;
  }

  halyn_core::ProcessSpec child;
  child.argv.push_back(program);
  for (std::string& arg : codex::build_args(spec, request.params.max_tokens)) child.argv.push_back(std::move(arg));
  child.working_directory = scratch->path();
  child.environment.remove.push_back("OPENAI_API_KEY");
  child.input = std::move(input);
  child.timeout = options.time_limit;
  halyn_core::ProcessRunner& runner = options.runner ? *options.runner : halyn_core::default_process_runner();
  auto ran = co_await runner.run(std::move(child));
  if (!ran) co_return std::unexpected(codex_process_failure(ran.error(), program, options.time_limit));
  if (!ran->status.success()) {
    co_return std::unexpected(codex_failure(fmt::format(fmt::runtime(kExitedWithStatus), codex_exit_status(ran->status),
                                                      codex::bounded_diagnostic(ran->standard_error.bytes))));
  }

  codex::RunOutput parsed = codex::parse_output(ran->standard_output.bytes);
  for (const std::string& notice : parsed.startup_notices) {
    halyn_core::log::warn(kCodexTarget, kStartupNotice, {{"diagnostic", notice}});
  }
  CodexOutput output;
  output.usage = parsed.usage;
  if (proposal_mode) {
    auto proposals = codex::parse_proposals(parsed.text, request);
    output.text = std::move(proposals.text);
    output.tool_calls = std::move(proposals.calls);
  } else {
    output.text = std::move(parsed.text);
  }
  co_return output;
}

}  // namespace halyn_inference::dispatch
