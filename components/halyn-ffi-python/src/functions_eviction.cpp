// Context eviction planning, the one memory operation Python reaches
// directly. Stateless and quick: the bridge runs with the interpreter lock
// held.
#include <cstdint>
#include <string>

#include "bindings.hpp"
#include "halyn/ffi_common/eviction.hpp"
#include "machinery/docs.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

const auto kPlanContextEviction =
    function(lock_held, "plan_context_eviction", arg<std::string>("episodes_json"), arg<std::uint64_t>("budget"));

}  // namespace

void bind_eviction_function(py::module_& m) {
  def_function(m, kPlanContextEviction, kNoDescription, halyn_ffi_common::eviction::plan);
}

}  // namespace halyn_ffi_python
