#include "bindings.hpp"
#include "docs.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {

// Placeholder type until its constructor and methods land; without a
// constructor, calling it raises TypeError.
struct ScopedInferenceRuntimeHandle {};

void bind_classes(py::module_& m) {
  bind_runtime_class(m);
  py::class_<ScopedInferenceRuntimeHandle>(m, "ScopedInferenceRuntime", doc("ScopedInferenceRuntime"));
}

}  // namespace halyn_ffi_python
