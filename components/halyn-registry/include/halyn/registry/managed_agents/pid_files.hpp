// Pid files, the evidence of the double-spawn guard: a supervisor must not
// start a second copy of an agent while an earlier instance lives.
//
// Both files lie in <state root>/"run": "<id>.supervisor.pid", written for
// every child the supervision loop spawns and removed once it was reaped,
// and "<id>.pid", the agent's own, which is only ever read. A file is live
// when it names a process that signal 0 reaches; stale or unparseable
// supervisor files are deleted when met, the agent's own never.
//
// A pid of 0 or below counts as unparseable: signal 0 to it would probe the
// caller's own group or every process, and the guard would refuse for ever.
//
// Best effort: nothing here fails its caller. Without a state root there are
// no pid files; trouble is logged (target `halyn_registry::supervisor`).
// Files are plain in-place writes through the `FileSystem` seam, mode 0666
// before the umask, as the guard of another supervisor must read them.
//
// Thread-safety: no lock and no state; several supervisors (other processes
// included) may touch the same files, and a supervisor deletes only a file
// that records its own child.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "halyn/core/file_system.hpp"

namespace halyn_registry::managed_agents {

// <state root>/run/<id>.supervisor.pid; none without a state root.
std::optional<std::filesystem::path> supervisor_pid_file(std::string_view id);

// The pid the file records when that process is alive. A missing file is
// none silently; an unreadable one is logged and kept; an unparseable or
// stale one is logged and, with `reap`, deleted. `agent` only names the
// agent in the log.
std::optional<std::int32_t> read_live_pid(std::string_view agent, const std::filesystem::path& path, bool reap,
                                          halyn_core::FileSystem& fs = halyn_core::default_file_system());

// The pid file and pid of a live instance of the agent: the supervisor's
// file first, then the agent's own.
std::optional<std::pair<std::filesystem::path, std::int32_t>> external_agent_pid(
    std::string_view id, halyn_core::FileSystem& fs = halyn_core::default_file_system());

// Records a freshly spawned child; a failure only degrades the guard (logged).
void write_supervisor_pid_file(std::string_view id, std::uint32_t pid,
                               halyn_core::FileSystem& fs = halyn_core::default_file_system());

// Deletes the supervisor pid file only while it records exactly `pid`.
void clear_supervisor_pid_file(std::string_view id, std::uint32_t pid,
                               halyn_core::FileSystem& fs = halyn_core::default_file_system());

// Signal 0 reaches `pid`. Only for pids read from pid files.
bool pid_alive(std::int32_t pid);

}  // namespace halyn_registry::managed_agents
