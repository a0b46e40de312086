// The daemon path of Python tools.
//
// When the daemon runs a proposal it calls back `tools.execute` for every
// host tool. Each runtime that submits proposals registers a handler for it
// on its own client (`install_tool_bridge`); every such request of every
// runtime is queued to the one "halyn-tools-execute" thread of the process,
// which calls the process-wide tool handler and answers with its result.
#pragma once

#include "runtime_class.hpp"

namespace halyn_ffi_python {

// Creates the tools-execute queue and starts its drain thread, once per
// process.
void ensure_tool_call_drain();

// Registers the `tools.execute` handler on the runtime's client, once per
// runtime; later calls do nothing. Sends nothing and cannot fail.
void install_tool_bridge(HalynRuntime& runtime);

}  // namespace halyn_ffi_python
