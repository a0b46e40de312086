// The coding-project methods on HalynRuntime: one table row each.
#include "halyn/ffi_common/projects.hpp"
#include "machinery/method_table.hpp"
#include "runtime_class.hpp"

namespace halyn_ffi_python {

void bind_projects_methods(RuntimeClass& cls) { bind_method_table(cls, halyn_ffi_common::projects::kMethods); }

}  // namespace halyn_ffi_python
