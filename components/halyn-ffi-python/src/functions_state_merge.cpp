// The claim-merge functions of the replicated state. Stateless and quick:
// each runs its bridge with the interpreter lock held.
#include <string>

#include "bindings.hpp"
#include "halyn/ffi_common/state_merge.hpp"
#include "machinery/docs.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

const auto kCrdtMerge = function(lock_held, "crdt_merge", arg<std::string>("replicas_json"));
const auto kCrdtExport = function(lock_held, "crdt_export", arg<std::string>("snapshot_json"),
                                  arg<std::string>("versions_json"), arg<std::string>("replica"));
const auto kCrdtMergeClaims = function(lock_held, "crdt_merge_claims", arg<std::string>("registries_json"));

}  // namespace

void bind_claim_merge_functions(py::module_& m) {
  def_function(m, kCrdtMerge, kNoDescription, halyn_ffi_common::crdt::merge);
  def_function(m, kCrdtExport, kNoDescription, halyn_ffi_common::crdt::export_registers);
  def_function(m, kCrdtMergeClaims, kNoDescription, halyn_ffi_common::crdt::merge_claims);
}

}  // namespace halyn_ffi_python
