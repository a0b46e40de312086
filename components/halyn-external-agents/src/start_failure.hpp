// Which failures of a probe's run happened while starting the program, as
// opposed to while waiting for it: the probes report the two differently.
#pragma once

#include "halyn/core/process.hpp"

namespace halyn_external_agents {

inline bool is_start_failure(halyn_core::ProcessErrc kind) {
  using halyn_core::ProcessErrc;
  return kind == ProcessErrc::program_not_runnable || kind == ProcessErrc::start_failed ||
         kind == ProcessErrc::working_directory;
}

}  // namespace halyn_external_agents
