#include "halyn/external_agents/runner/claude_code.hpp"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "halyn/core/base64.hpp"
#include "halyn/core/env.hpp"
#include "halyn/core/ids.hpp"
#include "halyn/core/json.hpp"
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

constexpr std::string_view kClaudeId = "claude-code";
// Draws of a taken name before the creation gives up with EEXIST.
constexpr int kNameDraws = 16;

bool truthy(const char* name) {
  std::optional<std::string> value = halyn_core::env_value(name);
  if (!value || !halyn_core::is_utf8(*value)) return false;
  const std::string folded = halyn_core::ascii_lower(halyn_core::trim_whitespace(*value));
  return folded == "1" || folded == "yes" || folded == "true";
}

bool non_empty(const char* name) {
  std::optional<std::string> value = halyn_core::env_value(name);
  return value && !value->empty();
}

std::string image_block(std::string_view bytes, std::string_view media_type) {
  std::string block = R"({"source":{"data":")";
  block += halyn_core::encode_base64(bytes);
  block += R"(","media_type":)";
  block += halyn_core::json::write(Json(std::string(media_type)));
  block += R"(,"type":"base64"},"type":"image"})";
  return block;
}

std::uint32_t clamp_count(std::size_t n) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

LaunchFile::LaunchFile(LaunchFile&& other) noexcept : fs_(other.fs_), path_(std::exchange(other.path_, {})) {}

LaunchFile::~LaunchFile() {
  if (!path_.empty()) (void)fs_->remove(halyn_core::kWorkingDirectory, path_);
}

std::vector<std::string> build_claude_args(const InvokeOptions& options,
                                           const std::optional<std::filesystem::path>& mcp_config) {
  std::vector<std::string> args = {"-p", "--output-format", "stream-json", "--input-format", "stream-json", "--verbose"};
  if (options.model && !halyn_core::trim_whitespace(*options.model).empty()) {
    args.insert(args.end(), {"--model", *options.model});
  }
  if (options.isolate_network) {
    args.insert(args.end(), {"--setting-sources", "project,local", "--permission-mode", "acceptEdits",
                             "--strict-mcp-config", "--disallowedTools", "WebFetch", "WebSearch", "--settings",
                             std::string(kClaudeIsolationSettings)});
  }
  if (options.allowed_tools) {
    std::string joined;
    for (const std::string& tool : *options.allowed_tools) {
      if (!joined.empty()) joined += ' ';
      joined += tool;
    }
    args.insert(args.end(), {"--allowed-tools", std::move(joined)});
  }
  if (options.max_turns) args.insert(args.end(), {"--max-turns", std::to_string(*options.max_turns)});
  if (mcp_config && !options.isolate_network) {
    args.insert(args.end(), {"--mcp-config", launch_support::path_text(*mcp_config)});
  }
  return args;
}

halyn_core::Result<std::optional<LaunchFile>, InvokeError> write_mcp_config(
    const std::optional<std::string>& endpoint, const std::optional<std::filesystem::path>& directory,
    const std::filesystem::path& temporary_directory, halyn_core::FileSystem& fs) {
  if (!endpoint || endpoint->empty()) return std::optional<LaunchFile>();
  if (directory) {
    if (auto made = halyn_core::create_directories(fs, *directory); !made) {
      return fail(InvokeErrc::setup, fmt::format(claude_text::kMcpDir, halyn_core::os_reason(made.error())));
    }
  }
  const std::filesystem::path base = directory.value_or(temporary_directory);
  Json server = Json::object();
  server["type"] = "http";
  server["url"] = launch_support::mcp_server_url(*endpoint);
  Json config = Json::object();
  config["mcpServers"]["halyn"] = std::move(server);
  const std::string text = halyn_core::json::write(config);

  for (int draw = 1;; ++draw) {
    std::filesystem::path path = base / ("halyn-mcp-config-" + halyn_core::random_alphanumerics(launch_support::kRandomNameChars) + ".json");
    auto opened = fs.open(halyn_core::kWorkingDirectory, path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (!opened) {
      if (opened.error().os_code == EEXIST && draw < kNameDraws) continue;
      return fail(InvokeErrc::setup, fmt::format(claude_text::kMcpTempfile, halyn_core::os_reason(opened.error())));
    }
    LaunchFile file(fs, std::move(path));
    // The mode is set on the descriptor too, so that no creation mask leaves
    // it wider or narrower than owner read and write.
    if (auto moded = fs.change_mode(opened->get(), 0600); !moded) {
      return fail(InvokeErrc::setup, fmt::format(claude_text::kMcpTempfile, halyn_core::os_reason(moded.error())));
    }
    if (auto written = fs.write(opened->get(), text); !written) {
      return fail(InvokeErrc::setup, fmt::format(claude_text::kMcpWrite, halyn_core::os_reason(written.error())));
    }
    return std::optional<LaunchFile>(std::move(file));
  }
}

halyn_core::Result<void, InvokeError> claude_isolation_auth() {
  if (non_empty("ANTHROPIC_API_KEY") || non_empty("ANTHROPIC_AUTH_TOKEN")) return {};
  for (const char* name : {"CLAUDE_CODE_USE_BEDROCK", "CLAUDE_CODE_USE_VERTEX", "CLAUDE_CODE_USE_FOUNDRY"}) {
    if (truthy(name)) return {};
  }
  return fail(InvokeErrc::setup, claude_text::kNoIsolationLogin);
}

halyn_core::ProcessSpec claude_command(const std::filesystem::path& binary, std::vector<std::string> arguments,
                                       const std::optional<std::filesystem::path>& config_dir) {
  halyn_core::ProcessSpec command = base_command(binary);
  stamp_child(command, kClaudeId);
  for (std::string& argument : arguments) command.argv.push_back(std::move(argument));
  if (config_dir) command.environment.set["CLAUDE_CONFIG_DIR"] = config_dir->string();
  return command;
}

UserMessage build_user_message(std::string_view task, const std::vector<ImageAttachment>& attachments) {
  UserMessage message;
  if (attachments.empty()) {
    Json content = Json::object();
    content["content"] = std::string(task);
    content["role"] = "user";
    Json line = Json::object();
    line["message"] = std::move(content);
    line["type"] = "user";
    message.text = halyn_core::json::write(line);
    message.text += '\n';
    return message;
  }
  // Written by parts: a Json value would hold every image's Base64 text a
  // second time beside the line being written.
  message.text = R"({"message":{"content":[)";
  bool first = true;
  auto separate = [&] {
    if (!first) message.text += ',';
    first = false;
  };
  if (!task.empty()) {
    separate();
    message.text += halyn_core::json::write(text_block(task));
  }
  for (const ImageAttachment& attachment : attachments) {
    std::optional<ValidatedImage> image = read_validated_image(attachment.path);
    if (!image) continue;
    separate();
    message.text += image_block(image->bytes, image->format.media_type);
    ++message.images;
  }
  message.text += R"(],"role":"user"},"type":"user"})";
  message.text += '\n';
  return message;
}

boost::asio::awaitable<InvokeOutcome> invoke_claude_code(std::filesystem::path binary_path, std::string task,
                                                         InvokeOptions options, EventEmitter emitter,
                                                         CancelFlag cancel, InvokeServices services) {
  log_invocation_started(kClaudeId, binary_path, task);
  halyn_core::FileSystem& fs = *services.files;
  std::optional<halyn_core::ScratchDirectory> config_dir;
  if (options.isolate_network) {
    HALYN_CO_TRY(claude_isolation_auth());
    auto made = halyn_core::ScratchDirectory::create_with_alphanumerics("halyn-claude-config-", launch_support::kRandomNameChars,
                                                                       std::nullopt, fs);
    if (!made) co_return fail(InvokeErrc::setup, fmt::format(claude_text::kConfigDir, halyn_core::os_reason(made.error())));
    config_dir.emplace(std::move(*made));
  }
  const std::optional<std::uint64_t> timeout = resolved_timeout_secs(options.timeout_secs);
  HALYN_CO_ASSIGN_OR_RETURN(
      std::optional<LaunchFile> mcp_file,
      write_mcp_config(options.mcp_endpoint, options.mcp_config_dir, halyn_core::temporary_directory(), fs));
  std::optional<std::filesystem::path> mcp_path;
  if (mcp_file) mcp_path = mcp_file->path();
  std::optional<std::filesystem::path> config_path;
  if (config_dir) config_path = config_dir->path();
  halyn_core::ProcessSpec command = claude_command(binary_path, build_claude_args(options, mcp_path), config_path);
  command.working_directory = options.cwd;
  HALYN_CO_ASSIGN_OR_RETURN(std::shared_ptr<halyn_core::ChildProcess> child, start_stream_child(command));

  UserMessage message = build_user_message(task, options.attachments);
  const std::uint32_t dropped = clamp_count(options.attachments.size() - std::min<std::size_t>(
                                                                            options.attachments.size(), message.images));
  auto run = run_stream_child(std::move(child), std::move(message.text), process_stream, std::move(emitter), dropped);
  co_return co_await await_invocation(std::move(run), timeout, std::move(cancel), *services.clock);
}

}  // namespace halyn_external_agents
