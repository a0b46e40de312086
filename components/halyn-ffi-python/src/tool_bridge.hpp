// The daemon path of Python tools.
//
// When the daemon runs a proposal it calls back `tools.execute` for every
// host tool. Each runtime that submits proposals installs its tool bridge on
// its own client (see halyn/ffi_common/daemon_callbacks.hpp); every such
// request of every runtime is queued to the one "halyn-tools-execute" thread
// of the process, which calls the process-wide tool handler and answers with
// its result.
#pragma once

namespace halyn_ffi_python {

// Creates the tools-execute queue and starts its drain thread, once per
// process.
void ensure_tool_call_drain();

}  // namespace halyn_ffi_python
