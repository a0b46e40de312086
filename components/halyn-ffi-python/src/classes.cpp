#include "bindings.hpp"
#include "machinery/docs.hpp"
#include "scoped_inference_runtime.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {

void bind_classes(py::module_& m) {
  bind_runtime_class(m);
  bind_scoped_inference_runtime_class(m);
}

}  // namespace halyn_ffi_python
