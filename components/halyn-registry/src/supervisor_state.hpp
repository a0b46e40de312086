// What copies of a `Supervisor` share: the options, the manifest lock, the
// agent table with its persist mutex, and the children's base environment.
#pragma once

#include <map>
#include <string>

#include "halyn/core/async_mutex.hpp"
#include "halyn/core/async_rw_lock.hpp"
#include "halyn/core/file_lock.hpp"
#include "halyn/registry/supervisor.hpp"

namespace halyn_registry::supervisor {

struct Supervisor::Shared {
  Shared(SupervisorOptions options, halyn_core::FileLock lock, AgentTable table)
      : options(options), manifest_lock(std::move(lock)), agents(std::move(table)) {}

  halyn_core::FileSystem& fs() const { return *options.fs; }

  // `fs` is set.
  const SupervisorOptions options;
  // Held for the life of the supervisor; released when the last copy goes.
  halyn_core::FileLock manifest_lock;
  halyn_core::AsyncRwLocked<AgentTable> agents;
  // Serialises persists; taken before the table lock, never under it.
  halyn_core::AsyncMutex persist_lock;
  halyn_core::AsyncRwLocked<std::map<std::string, std::string>> child_env;
};

}  // namespace halyn_registry::supervisor
