// The agent-messaging and run-trace methods on HalynRuntime: one table row each.
#include "halyn/ffi_common/agent_runs.hpp"
#include "machinery/method_table.hpp"
#include "runtime_class.hpp"

namespace halyn_ffi_python {

void bind_agent_runs_methods(RuntimeClass& cls) { bind_method_table(cls, halyn_ffi_common::agent_runs::kMethods); }

}  // namespace halyn_ffi_python
