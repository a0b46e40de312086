// The foreman and fleet methods on HalynRuntime: one table row each.
#include "halyn/ffi_common/fleet.hpp"
#include "machinery/method_table.hpp"
#include "runtime_class.hpp"

namespace halyn_ffi_python {

void bind_fleet_methods(RuntimeClass& cls) { bind_method_table(cls, halyn_ffi_common::fleet::kMethods); }

}  // namespace halyn_ffi_python
