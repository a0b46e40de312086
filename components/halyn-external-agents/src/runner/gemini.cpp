#include "halyn/external_agents/runner/gemini.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "../file_probe.hpp"
#include "launch_support.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/text.hpp"
#include "halyn/external_agents/detection.hpp"
#include "halyn/external_agents/recursion.hpp"

namespace halyn_external_agents {

namespace {

namespace asio = boost::asio;
using halyn_core::fail;
using halyn_core::json::Json;

constexpr std::string_view kGeminiLogTarget = "halyn_external_agents::runner";
constexpr std::string_view kGeminiId = "gemini";
constexpr std::string_view kNoOutput = "gemini produced no stdout output";

struct Signature {
  std::size_t min_size;
  bool (*matches)(std::string_view bytes);
  ImageFormat format;
};

constexpr std::array<Signature, 4> kSignatures = {{
    {4, [](std::string_view b) { return b.starts_with("\x89PNG"); }, {"image/png", "png"}},
    {3, [](std::string_view b) { return b.starts_with("\xFF\xD8\xFF"); }, {"image/jpeg", "jpg"}},
    {6, [](std::string_view b) { return b.starts_with("GIF87a") || b.starts_with("GIF89a"); }, {"image/gif", "gif"}},
    {12, [](std::string_view b) { return b.starts_with("RIFF") && b.substr(8, 4) == "WEBP"; }, {"image/webp", "webp"}},
}};

std::string path_text(const std::filesystem::path& path) { return halyn_core::to_utf8_lossy(path.native()); }

halyn_core::FsResult<void> write_staged(const std::filesystem::path& path, std::string_view bytes) {
  halyn_core::FileSystem& fs = halyn_core::default_file_system();
  HALYN_ASSIGN_OR_RETURN(halyn_core::UniqueFd fd,
                         fs.open(halyn_core::kWorkingDirectory, path,
                                 O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  return fs.write(fd.get(), bytes);
}

struct GeminiRun {
  halyn_core::ProcessSpec command;
  halyn_core::MonotonicClock::time_point started;
  std::uint32_t dropped = 0;
};

asio::awaitable<InvokeOutcome> run_gemini(GeminiRun run, EventEmitter emitter, InvokeServices services) {
  halyn_core::ProcessResult ran = co_await services.runner->run(std::move(run.command));
  if (!ran) co_return std::unexpected(launch_support::one_shot_failure(ran.error()));
  InvokeResult result;
  result.answer = std::string(
      halyn_core::trim_whitespace(halyn_core::into_utf8_lossy(std::move(ran->standard_output.bytes))));
  result.duration_ms = launch_support::elapsed_ms(*services.clock, run.started);
  result.dropped_attachments = run.dropped;
  if (!ran->status.success()) {
    result.is_error = true;
    result.error = exit_code_text(ran->status, ran->standard_error.bytes);
  } else if (!result.answer.empty()) {
    if (emitter && *emitter) (*emitter)(synth_assistant_event("", text_block(result.answer)));
  } else {
    result.is_error = true;
    result.error = std::string(kNoOutput);
  }
  co_return result;
}

}  // namespace

std::optional<ImageFormat> detect_image_format(std::string_view bytes) {
  for (const Signature& signature : kSignatures) {
    if (bytes.size() >= signature.min_size && signature.matches(bytes)) return signature.format;
  }
  return std::nullopt;
}

bool image_within_size_cap(const std::filesystem::path& path) {
  auto st = file_probe::metadata(path);
  if (!st) return false;
  const auto size = static_cast<std::uint64_t>(st->st_size);
  if (size > kImageSizeCap) {
    halyn_core::log::warn(kGeminiLogTarget, "image attachment exceeds size cap; skipping",
                          {{"path", Json(path_text(path))}, {"bytes", Json(size)}});
    return false;
  }
  return S_ISREG(st->st_mode);
}

std::optional<ValidatedImage> read_validated_image(const std::filesystem::path& path) {
  if (!image_within_size_cap(path)) return std::nullopt;
  halyn_core::FileSystem& fs = halyn_core::default_file_system();
  auto bytes = [&]() -> halyn_core::FsResult<std::string> {
    HALYN_ASSIGN_OR_RETURN(halyn_core::UniqueFd fd,
                           halyn_core::open_regular_file(fs, halyn_core::kWorkingDirectory, path, O_RDONLY | O_CLOEXEC));
    return halyn_core::read_to_end(fs, fd.get());
  }();
  if (!bytes) {
    halyn_core::log::warn(kGeminiLogTarget, "skipping unreadable image attachment",
                          {{"path", Json(path_text(path))}, {"error", Json(bytes.error().message)}});
    return std::nullopt;
  }
  const std::optional<ImageFormat> format = detect_image_format(*bytes);
  if (!format) {
    halyn_core::log::warn(kGeminiLogTarget, "attachment is not a recognized image (png/jpeg/gif/webp); skipping",
                          {{"path", Json(path_text(path))}});
    return std::nullopt;
  }
  return ValidatedImage{.bytes = std::move(*bytes), .format = *format};
}

StagedImages stage_gemini_images(const std::vector<ImageAttachment>& attachments) {
  StagedImages staged;
  if (attachments.empty()) return staged;
  auto directory = halyn_core::ScratchDirectory::create(".tmp");
  if (!directory) {
    halyn_core::log::warn(kGeminiLogTarget, "could not create temp dir for gemini images; sending text only",
                          {{"error", Json(directory.error().message)}});
    return staged;
  }
  staged.directory.emplace(std::move(*directory));
  for (std::size_t i = 0; i < attachments.size(); ++i) {
    std::optional<ValidatedImage> image = read_validated_image(attachments[i].path);
    if (!image) continue;
    const std::filesystem::path target =
        staged.directory->path() / fmt::format("img{}.{}", i, image->format.extension);
    if (auto written = write_staged(target, image->bytes); !written) {
      halyn_core::log::warn(kGeminiLogTarget, "could not stage image for gemini; skipping",
                            {{"path", Json(path_text(target))}, {"error", Json(written.error().message)}});
      continue;
    }
    staged.paths.push_back(path_text(target));
  }
  return staged;
}

std::vector<std::string> build_gemini_args(const InvokeOptions& options, std::string_view task,
                                           const std::vector<std::string>& staged_paths,
                                           const std::optional<std::string>& staging_directory) {
  std::string prompt(task);
  for (const std::string& path : staged_paths) {
    if (!prompt.empty()) prompt += ' ';
    prompt += '@';
    prompt += path;
  }
  std::vector<std::string> args = {"-p", std::move(prompt), "--yolo"};
  if (options.model && !halyn_core::trim_whitespace(*options.model).empty()) {
    args.insert(args.end(), {"-m", *options.model});
  }
  if (!staged_paths.empty() && staging_directory) args.insert(args.end(), {"--include-directories", *staging_directory});
  return args;
}

Json text_block(std::string_view text) {
  Json block = Json::object();
  block["type"] = "text";
  block["text"] = std::string(text);
  return block;
}

StreamEvent synth_assistant_event(std::string_view session_id, Json block) {
  Json message = Json::object();
  message["role"] = "assistant";
  message["content"] = Json::array({std::move(block)});
  stream_event::Assistant event;
  event.data.message = std::move(message);
  event.data.session_id = std::string(session_id);
  return event;
}

boost::asio::awaitable<InvokeOutcome> invoke_gemini(std::filesystem::path binary_path, std::string task,
                                                    InvokeOptions options, EventEmitter emitter, CancelFlag cancel,
                                                    InvokeServices services) {
  log_invocation_started(kGeminiId, binary_path, task);
  if (options.mcp_endpoint && !options.mcp_endpoint->empty()) {
    halyn_core::log::warn(kGeminiLogTarget,
                          "mcp_endpoint supplied but Gemini CLI v0.1.x doesn't support --mcp-config; agent will run "
                          "without HALYN's MCP namespace",
                          {{"adapter", Json(std::string(kGeminiId))}});
  }
  const std::optional<std::uint64_t> timeout = resolved_timeout_secs(options.timeout_secs);
  GeminiRun run;
  run.started = services.clock->now();
  // Deleted with its images when this frame ends, whatever the outcome.
  StagedImages staged = stage_gemini_images(options.attachments);
  run.dropped = static_cast<std::uint32_t>(
      std::min<std::size_t>(options.attachments.size() - staged.paths.size(), std::numeric_limits<std::uint32_t>::max()));
  std::optional<std::string> directory;
  if (staged.directory) directory = path_text(staged.directory->path());

  run.command = base_command(binary_path);
  stamp_child(run.command, kGeminiId);
  for (std::string& argument : build_gemini_args(options, task, staged.paths, directory)) {
    run.command.argv.push_back(std::move(argument));
  }
  run.command.working_directory = options.cwd;
  run.command.environment.set["GEMINI_CLI_TRUST_WORKSPACE"] = "true";
  run.command.input = std::monostate{};
  run.command.stdout_cap = kGeminiStdoutCap;
  run.command.stderr_cap = kStderrCap;
  // A lost race kills the whole group at once.
  run.command.stop_grace = std::chrono::milliseconds(0);
  run.command.lifeline = true;

  co_return co_await await_invocation(run_gemini(std::move(run), std::move(emitter), services), timeout,
                                      std::move(cancel), *services.clock);
}

}  // namespace halyn_external_agents
