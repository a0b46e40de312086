// The pieces of the supervision loop that stand on their own: the restart
// back-off, the check and the clean-up of the logs. The loop itself runs inside the
// supervisor (supervisor.hpp: `start`), one task per started agent.
//
// Thread-safety: no state; any thread, at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "halyn/core/clock.hpp"
#include "halyn/core/error.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/registry/managed_agents/supervisor_error.hpp"

namespace halyn_registry::managed_agents {

// The pause before restart `n`: `backoff_secs` (at least 1) doubled for each
// restart after the first, the exponent capped at 16 and the delay at 60 s,
// plus a jitter below an eighth of the delay taken from the sub-second part
// of the wall clock.
std::chrono::nanoseconds restart_backoff(std::uint64_t backoff_secs, std::uint32_t n,
                                         const halyn_core::WallClock& wall = halyn_core::system_clock_source());

// The log of one output of the agent: "<id>.<stream>.log" in `logs_dir`,
// `stream` "stdout" or "stderr".
std::filesystem::path stream_log_path(const std::filesystem::path& logs_dir, std::string_view id,
                                      std::string_view stream);

// `log_file` for the first of the agent's two logs that exists as anything
// but a regular file (a link planted there included): the child would
// write through it, and a FIFO would hold its start up. A path that cannot
// be looked at passes: the spawn's open reports it.
halyn_core::Result<void, SupervisorError> check_log_files(
    const std::filesystem::path& logs_dir, std::string_view id,
    halyn_core::FileSystem& fs = halyn_core::default_file_system());

// Deletes the agent's log files ("<id>.stdout.log", "<id>.stderr.log") that
// are empty; failures are ignored.
void reap_empty_logs(const std::filesystem::path& logs_dir, std::string_view id,
                     halyn_core::FileSystem& fs = halyn_core::default_file_system());

}  // namespace halyn_registry::managed_agents
