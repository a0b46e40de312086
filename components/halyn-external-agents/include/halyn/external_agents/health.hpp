// Health checks: whether a detected tool is ready to take an invocation.
//
// Claude Code and Codex are asked through a short status command (at most
// 5 seconds); Gemini CLI and mini-swe-agent are judged from their files and
// the environment. No check fails: every problem is a status with a reason.
// Results are cached per adapter (keyed by wire id, not by binary) for 30
// seconds of their `checked_at`; a forced check bypasses the cache and
// replaces the entry. An agent record that detection found unusable keeps its own
// `not_executable` record and is never probed.
//
// Concurrency: the cache's mutex is held only for one lookup or one store,
// never across a probe, so two checks of one adapter may both probe and the
// last store wins. `check_all` checks one agent record after another. Dropping a
// check stops and reaps its status child.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/async_rw_lock.hpp"
#include "halyn/core/error.hpp"
#include "halyn/external_agents/adapters.hpp"
#include "halyn/external_agents/types.hpp"

namespace halyn_external_agents {

// How long a cached record stays fresh, measured from its `checked_at`.
inline constexpr std::uint64_t kHealthFreshSecs = 30;

// The last record of each adapter, by wire id.
using HealthCache = halyn_core::AsyncLocked<std::map<std::string, ExternalAgentHealth, std::less<>>>;

// The process-wide cache, created on first use and kept for the life of the
// process.
HealthCache& cache();

// Where checks probe, read the time and keep their results.
struct HealthServices {
  ProbeServices probes;
  // Must outlive every check that uses it.
  HealthCache* cache = &halyn_external_agents::cache();
};

// One health record per agent record whose adapter is known, in their order.
boost::asio::awaitable<std::vector<ExternalAgentHealth>> check_all(std::vector<ExternalAgentSpec> specs, bool force,
                                                                   HealthServices services = {});

// The record of the first agent record with this id; none when there is no such agent record
// or its adapter is unknown.
boost::asio::awaitable<std::optional<ExternalAgentHealth>> check_one(std::vector<ExternalAgentSpec> specs,
                                                                     std::string id, bool force,
                                                                     HealthServices services = {});

// The cached record when fresh and not forced; else the adapter's check,
// stored.
boost::asio::awaitable<ExternalAgentHealth> check_one_inner(std::filesystem::path binary_path,
                                                            const AgentAdapter& adapter, bool force,
                                                            HealthServices services = {});

// Status "unknown", empty details, no reason, checked now: where every check
// starts.
ExternalAgentHealth base_health(AdapterId id, const halyn_core::WallClock& clock);

// What a status command gave: its exit code (-1 when a signal ended it) and
// both outputs (invalid UTF-8 replaced).
struct StatusProbeOutput {
  int exit_code = 0;
  std::string standard_output;
  std::string standard_error;
};

// Why a status command gave nothing; the message is the reason's tail.
enum class StatusProbeErrc { spawn_failed, wait_failed, timed_out };

constexpr std::string_view error_format(StatusProbeErrc e) {
  switch (e) {
    case StatusProbeErrc::spawn_failed: return "spawn failed: {}";
    case StatusProbeErrc::wait_failed: return "wait failed: {}";
    case StatusProbeErrc::timed_out: return "timed out";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(StatusProbeErrc e) {
  switch (e) {
    case StatusProbeErrc::spawn_failed: return halyn_core::FailureClass::unavailable;
    case StatusProbeErrc::wait_failed: return halyn_core::FailureClass::internal;
    case StatusProbeErrc::timed_out: return halyn_core::FailureClass::deadline_exceeded;
  }
  return halyn_core::FailureClass::internal;
}

using StatusProbeError = halyn_core::Error<StatusProbeErrc>;
using StatusProbeResult = halyn_core::Result<StatusProbeOutput, StatusProbeError>;

// Runs `binary` as given with `arguments`; standard input empty, at most
// `services.status_probe_limit`. Messages: "spawn failed: {err}",
// "wait failed: {err}", "timed out".
boost::asio::awaitable<StatusProbeResult> run_status_probe(std::filesystem::path binary,
                                                           std::vector<std::string> arguments,
                                                           ProbeServices services = {});

// `detect`, then fresh health (as `force` says) on every agent record that may run;
// the others keep their `not_executable` record. In detection order.
boost::asio::awaitable<std::vector<ExternalAgentSpec>> detect_with_health(bool force, HealthServices services = {});

}  // namespace halyn_external_agents
