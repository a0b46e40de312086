// The maker-service methods on HalynRuntime: one table row each.
#include "halyn/ffi_common/maker.hpp"
#include "machinery/method_table.hpp"
#include "runtime_class.hpp"

namespace halyn_ffi_python {

void bind_maker_methods(RuntimeClass& cls) { bind_method_table(cls, halyn_ffi_common::maker::kMethods); }

}  // namespace halyn_ffi_python
