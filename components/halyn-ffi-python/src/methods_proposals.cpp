// The proposal methods on HalynRuntime that verify a proposal or build a workflow: one table row each.
#include "halyn/ffi_common/proposals.hpp"
#include "machinery/method_table.hpp"
#include "runtime_class.hpp"

namespace halyn_ffi_python {

void bind_proposals_methods(RuntimeClass& cls) { bind_method_table(cls, halyn_ffi_common::proposals::kMethods); }

}  // namespace halyn_ffi_python
