// The assistant identity, messaging transport and update methods on HalynRuntime:
// one table row each.
#include "halyn/ffi_common/assistant.hpp"
#include "machinery/method_table.hpp"
#include "runtime_class.hpp"

namespace halyn_ffi_python {

void bind_assistant_methods(RuntimeClass& cls) { bind_method_table(cls, halyn_ffi_common::assistant::kMethods); }

}  // namespace halyn_ffi_python
