// The service-discovery methods on HalynRuntime: one table row each.
#include "halyn/ffi_common/discovery.hpp"
#include "machinery/method_table.hpp"
#include "runtime_class.hpp"

namespace halyn_ffi_python {

void bind_discovery_methods(RuntimeClass& cls) { bind_method_table(cls, halyn_ffi_common::discovery::kMethods); }

}  // namespace halyn_ffi_python
