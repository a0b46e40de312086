// The self-healing methods on HalynRuntime: one table row each.
#include "halyn/ffi_common/selfheal.hpp"
#include "machinery/method_table.hpp"
#include "runtime_class.hpp"

namespace halyn_ffi_python {

void bind_selfheal_methods(RuntimeClass& cls) { bind_method_table(cls, halyn_ffi_common::selfheal::kMethods); }

}  // namespace halyn_ffi_python
