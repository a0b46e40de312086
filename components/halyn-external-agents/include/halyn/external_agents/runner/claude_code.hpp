// The Claude Code launch: one headless run with stream-JSON input and
// output.
//
// The task (with its images) reaches the tool as one stream-JSON user line
// on its standard input, written while its output is read and inside the
// time-out and cancel race; its output events fold into the result as they
// arrive. An MCP endpoint becomes a configuration file created exclusively,
// owner-only, and removed when the invocation ends. Under network isolation
// the tool gets an empty owner-only configuration directory, a sandbox
// without network and no web tools, and must then sign in from the
// environment it inherits; the configuration file is still written but not
// passed.
//
// Thread-safety: the launch runs on the awaiting task; the file calls before
// the spawn block that task.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/file_system.hpp"
#include "halyn/core/process.hpp"
#include "halyn/external_agents/runner.hpp"

namespace halyn_external_agents {

// The sandbox settings of an isolated run, passed as one argument.
inline constexpr std::string_view kClaudeIsolationSettings =
    R"({"sandbox":{"enabled":true,"allowUnsandboxedCommands":false,"autoAllowBashIfSandboxed":true,"failIfUnavailable":true,"network":{"allowedDomains":[]}}})";

namespace claude_text {
inline constexpr std::string_view kConfigDir = "create an isolated Claude Code config dir: {}";
inline constexpr std::string_view kMcpDir = "mcp config dir: {}";
inline constexpr std::string_view kMcpTempfile = "mcp config tempfile: {}";
inline constexpr std::string_view kMcpWrite = "mcp config write: {}";
inline constexpr std::string_view kNoIsolationLogin =
    "network isolation runs Claude Code with an empty config directory, so it cannot use a claude.ai login or an "
    "apiKeyHelper; set ANTHROPIC_API_KEY (or ANTHROPIC_AUTH_TOKEN, or select Bedrock/Vertex/Foundry with "
    "CLAUDE_CODE_USE_*) in the daemon's environment";
}  // namespace claude_text

// The six fixed arguments, then the model, the isolation arguments, the
// allowed tools, the turn limit and, only without isolation, the MCP file.
std::vector<std::string> build_claude_args(const InvokeOptions& options,
                                           const std::optional<std::filesystem::path>& mcp_config);

// A file the launch made, removed when this is dropped.
class LaunchFile {
 public:
  LaunchFile(halyn_core::FileSystem& fs, std::filesystem::path path) : fs_(&fs), path_(std::move(path)) {}
  LaunchFile(LaunchFile&& other) noexcept;
  LaunchFile& operator=(LaunchFile&&) = delete;
  ~LaunchFile();
  const std::filesystem::path& path() const { return path_; }

 private:
  halyn_core::FileSystem* fs_;
  std::filesystem::path path_;
};

// None without a non-empty endpoint. Otherwise
// "halyn-mcp-config-XXXXXX.json" in `directory` (made with its missing
// parents) or else in `temporary_directory`, created exclusively without
// following a link and given mode 0600, holding
// {"mcpServers":{"halyn":{"type":"http","url":…}}} compactly with sorted
// keys. A half-written file is removed before the `setup` error.
halyn_core::Result<std::optional<LaunchFile>, InvokeError> write_mcp_config(
    const std::optional<std::string>& endpoint, const std::optional<std::filesystem::path>& directory,
    const std::filesystem::path& temporary_directory, halyn_core::FileSystem& fs = halyn_core::default_file_system());

// An isolated run signs in from the environment alone: `ANTHROPIC_API_KEY`
// or `ANTHROPIC_AUTH_TOKEN` non-empty, or one of `CLAUDE_CODE_USE_BEDROCK`,
// `_VERTEX`, `_FOUNDRY` truthy ("1", "yes" or "true" once trimmed and
// lower-cased). Only names and emptiness are read for the first two.
halyn_core::Result<void, InvokeError> claude_isolation_auth();

// `base_command`, stamped "claude-code", the arguments, and
// `CLAUDE_CONFIG_DIR` when a configuration directory is given.
halyn_core::ProcessSpec claude_command(const std::filesystem::path& binary, std::vector<std::string> arguments,
                                       const std::optional<std::filesystem::path>& config_dir);

struct UserMessage {
  // One compact line with sorted keys, ending in a line feed.
  std::string text;
  // Images the message carries.
  std::uint32_t images = 0;
};

// Content is the task as a string without attachments; with them, a text
// block (unless the task is empty) and one Base64 image block per attachment
// `read_validated_image` accepts, typed by its bytes.
UserMessage build_user_message(std::string_view task, const std::vector<ImageAttachment>& attachments);

boost::asio::awaitable<InvokeOutcome> invoke_claude_code(std::filesystem::path binary_path, std::string task,
                                                         InvokeOptions options, EventEmitter emitter,
                                                         CancelFlag cancel, InvokeServices services = {});

}  // namespace halyn_external_agents
