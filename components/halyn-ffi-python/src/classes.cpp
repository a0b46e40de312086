#include "bindings.hpp"
#include "docs.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {

// Placeholder types until their constructors and methods land; without a
// constructor, calling either raises TypeError.
struct HalynRuntimeHandle {};
struct ScopedInferenceRuntimeHandle {};

void bind_classes(py::module_& m) {
  py::class_<HalynRuntimeHandle>(m, "HalynRuntime", doc("HalynRuntime"));
  py::class_<ScopedInferenceRuntimeHandle>(m, "ScopedInferenceRuntime", doc("ScopedInferenceRuntime"));
}

}  // namespace halyn_ffi_python
