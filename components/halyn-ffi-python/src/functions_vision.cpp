// Text recognition in an image file, with the interpreter lock released; the
// JSON argument is read inside the work.
#include <string>

#include "bindings.hpp"
#include "halyn/ffi_common/vision.hpp"
#include "machinery/docs.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

const auto kVisionOcr = function(lock_released, "vision_ocr", arg<std::string>("args_json"));

}  // namespace

void bind_vision_functions(py::module_& m) {
  def_function(m, kVisionOcr,
               "Recognise the text of the image at \"image_path\"; returns {\"available\",\"observations\"}, "
               "\"available\" false where the platform's recogniser cannot be used.",
               halyn_ffi_common::vision::ocr);
}

}  // namespace halyn_ffi_python
