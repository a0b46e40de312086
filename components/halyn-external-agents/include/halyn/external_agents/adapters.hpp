// The adapter table: for each of the four coding-agent tools, how it is
// found (its file name on the search path), how its version is read, how its
// sign-in is judged and how its readiness is checked, and what it can do.
//
// The table is static and ordered as `AdapterId`; detection starts its
// per-adapter work in that order. The sign-in probes and checks of each tool
// live in adapters/<tool>.hpp. Probes and checks reach child processes and
// the time of day only through `ProbeServices`, so that tests run them on the
// recording process runner and a hand-set clock.
//
// Thread-safety: the table is immutable; every function here may be called
// from any thread at once.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/clock.hpp"
#include "halyn/core/process.hpp"
#include "halyn/external_agents/types.hpp"

namespace halyn_external_agents {

// How long a version probe may take.
inline constexpr std::chrono::seconds kVersionProbeLimit{2};
// How long a status command may take.
inline constexpr std::chrono::seconds kStatusProbeLimit{5};

// Where probes start their children and read the time of day; the
// process-wide runner and the system clock unless a test says otherwise.
// Both must outlive every probe that uses them. The limits are the tools'
// own; tests of real children that must answer lift them, so a loaded
// machine never turns a slow start into a wrong verdict.
struct ProbeServices {
  halyn_core::ProcessRunner* runner = &halyn_core::default_process_runner();
  halyn_core::WallClock* clock = &halyn_core::system_clock_source();
  std::chrono::milliseconds version_probe_limit = kVersionProbeLimit;
  std::chrono::milliseconds status_probe_limit = kStatusProbeLimit;
};

struct AgentAdapter {
  AdapterId id;
  // File name looked for in each directory of the search path.
  std::string_view binary;
  // Arguments of the version probe.
  std::span<const std::string_view> version_args;
  // Adjusts the version-probe command before it is spawned.
  void (*probe_setup)(halyn_core::ProcessSpec& command);
  // The version in the probe's output; none when there is none. Never fails.
  std::optional<std::string> (*parse_version)(std::string_view output);
  // How the tool is signed in, from files under `home` and the environment.
  AuthKind (*probe_auth)(const std::filesystem::path& home);
  // The tool's readiness; never fails.
  boost::asio::awaitable<ExternalAgentHealth> (*health_check)(std::filesystem::path binary, ProbeServices services);
  Capabilities capabilities;
};

// The four adapters, in `AdapterId` order.
extern const std::array<AgentAdapter, 4> kAdapters;

// The record whose wire id is exactly `wire_id`; null for any other text.
const AgentAdapter* adapter_for(std::string_view wire_id);

// The version parser of Claude Code, Codex and Gemini CLI: the first piece
// between Unicode white space that starts with an ASCII digit, without the
// characters at its end that are neither ASCII letters, digits, "." nor "-".
std::optional<std::string> first_versionish_token(std::string_view text);

// Leaves the command as it is.
void no_probe_setup(halyn_core::ProcessSpec& command);

// The member names of the top-level JSON object in the file at `path`, in
// ascending byte order, each once; none when the file cannot be read, is not
// one JSON value, or holds another kind of value. Values are never kept.
std::optional<std::vector<std::string>> json_top_level_keys(const std::filesystem::path& path);

}  // namespace halyn_external_agents
