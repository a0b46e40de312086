// The voice functions present so far: the voiceprint listing and removal
// and the provider table, each with the interpreter lock held, on the
// calling thread.
#include <string>

#include "bindings.hpp"
#include "docs.hpp"
#include "halyn/ffi_common/voice.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

namespace voice = halyn_ffi_common::voice;

const auto kListVoiceProviders = function("list_voice_providers");
const auto kListEnrollments = function("list_enrollments");
const auto kRemoveEnrollment = function("remove_enrollment", arg<std::string>("label"));

}  // namespace

void bind_voice_functions(py::module_& m) {
  def_function(m, kListVoiceProviders, kNoDescription, [] { return to_py_str(voice::list_voice_providers()); });
  def_function(m, kListEnrollments, kNoDescription, [] { return voice::list_enrollments(); });
  def_function(m, kRemoveEnrollment, kNoDescription,
               [](std::string label) { return voice::remove_enrollment(label); });
}

}  // namespace halyn_ffi_python
