// The host-registry methods on HalynRuntime: one table row each.
#include "halyn/ffi_common/host.hpp"
#include "machinery/method_table.hpp"
#include "runtime_class.hpp"

namespace halyn_ffi_python {

void bind_host_methods(RuntimeClass& cls) { bind_method_table(cls, halyn_ffi_common::host::kMethods); }

}  // namespace halyn_ffi_python
