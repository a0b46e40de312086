// The session-sync methods on HalynRuntime: one table row each.
#include "halyn/ffi_common/sync.hpp"
#include "machinery/method_table.hpp"
#include "runtime_class.hpp"

namespace halyn_ffi_python {

void bind_sync_methods(RuntimeClass& cls) { bind_method_table(cls, halyn_ffi_common::sync::kMethods); }

}  // namespace halyn_ffi_python
