// The Codex launch: one run of "codex exec" with its progress as JSON Lines,
// mapped onto the stream-JSON events and the result a Claude Code run gives.
//
// Isolation (of the network or of the user's configuration) runs the tool in
// a throw-away owner-only `CODEX_HOME` whose one entry is a symbolic link to
// the user's `auth.json` (none when `CODEX_API_KEY` signs it in), with its
// personal features switched off on the command line. A login the tool
// refreshes during the run replaces that link with a file; when the home is
// released, the refreshed bytes go back to the user's login file, atomically
// and with its mode, unless the user's file changed meanwhile. Every problem
// of that write-back is logged, never reported, and leaves the user's login
// as it was.
//
// The task is written to the tool's standard input inside the time-out and
// cancel race, while its output is read.
//
// Thread-safety: the launch runs on the awaiting task; the home's
// preparation and release are blocking file calls on the thread that makes
// or drops it.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/file_system.hpp"
#include "halyn/core/json.hpp"
#include "halyn/core/scratch_directory.hpp"
#include "halyn/external_agents/protocol.hpp"
#include "halyn/external_agents/runner.hpp"

namespace halyn_external_agents {

// Switched off, in this order, as "-c" "features.<name>=false" each.
inline constexpr std::array<std::string_view, 12> kCodexPersonalFeatures = {
    "apps",         "plugins",  "plugin_sharing", "remote_plugin",    "browser_use",   "browser_use_external",
    "browser_use_full_cdp_access", "in_app_browser", "computer_use", "memories", "multi_agent", "image_generation",
};

namespace codex_text {
inline constexpr std::string_view kHome = "create an isolated CODEX_HOME: {}";
inline constexpr std::string_view kNoLogin =
    "isolation runs Codex with a fresh CODEX_HOME and carries over only its auth.json, but none was found (a login "
    "kept in the OS keyring cannot be carried over); set CODEX_API_KEY in the daemon's environment, or log in with "
    "file credential storage";
inline constexpr std::string_view kReadLogin = "read Codex login {}: {}";
inline constexpr std::string_view kCarry = "carry the Codex login into the isolated home: {}";
inline constexpr std::string_view kNoAgentMessage = "codex produced no agent_message";
inline constexpr std::string_view kUserLoginChanged =
    "an isolated Codex run refreshed its login, but the user's login changed during the run; keeping the user's";
inline constexpr std::string_view kWriteBackFailed =
    "could not return a refreshed Codex login; run `codex login` if Codex reports an expired session";
}  // namespace codex_text

// The 24 arguments of `kCodexPersonalFeatures`.
std::vector<std::string> codex_personal_features_off();

// "exec" and its five fixed options, the isolation arguments, the model,
// "--cd", the MCP override (only without isolation), one "--image" per
// attachment within the size cap, and "-" last.
std::vector<std::string> build_codex_args(const InvokeOptions& options, const std::optional<std::string>& mcp_endpoint);

struct CarriedCodexAuth {
  // The user's login file, absolute.
  std::filesystem::path source_path;
  std::string initial_bytes;
};

class IsolatedCodexHome {
 public:
  // A new owner-only "halyn-codex-home-XXXXXX" in the temporary directory:
  // empty when `CODEX_API_KEY` is set to a non-empty value, else holding
  // "auth.json", a link to the user's login (`CODEX_HOME`, else
  // `home`/".codex"). Every failure is `setup` and removes the directory.
  static halyn_core::Result<IsolatedCodexHome, InvokeError> prepare(
      const std::optional<std::filesystem::path>& home, halyn_core::FileSystem& fs = halyn_core::default_file_system());

  IsolatedCodexHome(IsolatedCodexHome&&) noexcept = default;
  IsolatedCodexHome& operator=(IsolatedCodexHome&&) = delete;
  // Returns a refreshed login, then removes the directory.
  ~IsolatedCodexHome();

  const std::filesystem::path& path() const { return dir_.path(); }
  const std::optional<CarriedCodexAuth>& carried() const { return carried_; }

 private:
  IsolatedCodexHome(halyn_core::FileSystem& fs, halyn_core::ScratchDirectory dir)
      : fs_(&fs), dir_(std::move(dir)) {}
  void return_refreshed_login() const;

  halyn_core::FileSystem* fs_;
  halyn_core::ScratchDirectory dir_;
  std::optional<CarriedCodexAuth> carried_;
};

// A symbolic link `link_path` to `source_path`.
halyn_core::FsResult<void> carry_codex_auth(const std::filesystem::path& source_path,
                                            const std::filesystem::path& link_path, halyn_core::FileSystem& fs);

// One completed item as a tool call.
struct CodexToolCall {
  std::string id;
  std::string name;
  halyn_core::json::Json input;
  struct Outcome {
    std::string content;
    bool is_error = false;
  };
  std::optional<Outcome> result;
};

CodexToolCall codex_item_call(std::string_view item_type, const halyn_core::json::Json& item);

// A `User` event carrying one "tool_result" block.
StreamEvent synth_tool_result_event(std::string_view session_id, std::string_view tool_use_id, std::string content,
                                    bool is_error);

// Reads the tool's JSON Lines to their end: turns, the first thread id,
// "init" and "error" System events, the agent messages concatenated into the
// answer and the tool items as tool uses (their events sent first). Lines
// that are not JSON are skipped. No agent message and no error: `is_error`
// with "codex produced no agent_message", which a non-zero exit then keeps.
boost::asio::awaitable<InvokeOutcome> process_codex_stream(halyn_core::ChildProcess& child,
                                                           const EventEmitter& emitter,
                                                           halyn_core::MonotonicClock& clock);

boost::asio::awaitable<InvokeOutcome> invoke_codex(std::filesystem::path binary_path, std::string task,
                                                   InvokeOptions options, EventEmitter emitter, CancelFlag cancel,
                                                   InvokeServices services = {});

}  // namespace halyn_external_agents
