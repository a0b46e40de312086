// The model-outcome and knowledge-cascade methods on HalynRuntime: one table
// row each.
#include "halyn/ffi_common/outcomes.hpp"
#include "machinery/method_table.hpp"
#include "runtime_class.hpp"

namespace halyn_ffi_python {

void bind_outcome_methods(RuntimeClass& cls) { bind_method_table(cls, halyn_ffi_common::outcomes::kMethods); }

}  // namespace halyn_ffi_python
