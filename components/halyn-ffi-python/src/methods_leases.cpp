// The execution-lease and supervision methods on HalynRuntime: one table row each.
#include "halyn/ffi_common/leases.hpp"
#include "machinery/method_table.hpp"
#include "runtime_class.hpp"

namespace halyn_ffi_python {

void bind_leases_methods(RuntimeClass& cls) { bind_method_table(cls, halyn_ffi_common::leases::kMethods); }

}  // namespace halyn_ffi_python
