// The A2UI functions. `a2ui_validate_payload` checks a payload's size in
// this process, with the interpreter lock held, on the calling thread.
#include <string>

#include "bindings.hpp"
#include "docs.hpp"
#include "halyn/ffi_common/a2ui.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

const auto kA2uiValidatePayload = function("a2ui_validate_payload", arg<std::string>("value_json"));

}  // namespace

void bind_a2ui_functions(py::module_& m) {
  def_function(m, kA2uiValidatePayload, kNoDescription,
               [](std::string value_json) { return halyn_ffi_common::a2ui::validate_payload(value_json); });
}

}  // namespace halyn_ffi_python
