// gate_skill_deployment: the trust gate of a skill's deployment by its
// provenance. Stateless and quick: it runs its bridge with the interpreter
// lock held.
#include <string>

#include "bindings.hpp"
#include "halyn/ffi_common/skill_trust.hpp"
#include "machinery/docs.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

const auto kGateSkillDeployment = function(lock_held, "gate_skill_deployment", arg<std::string>("provenance_json"),
                                           arg<std::string>("requested_tier"));

}  // namespace

void bind_skill_gate_function(py::module_& m) {
  def_function(m, kGateSkillDeployment, kNoDescription, halyn_ffi_common::skill_trust::gate);
}

}  // namespace halyn_ffi_python
