// The claim-merge functions of the replicated state and the offline analyses
// of a recorded session (tool-claim grounding, harness metrics, intervention
// diagnosis). Stateless and quick: each runs its bridge with the interpreter
// lock held.
#include <cstdint>
#include <string>

#include "bindings.hpp"
#include "halyn/ffi_common/harness_analytics.hpp"
#include "halyn/ffi_common/state_merge.hpp"
#include "machinery/docs.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

const auto kCrdtMerge = function("crdt_merge", arg<std::string>("replicas_json"));
const auto kCrdtExport = function("crdt_export", arg<std::string>("snapshot_json"), arg<std::string>("versions_json"),
                                  arg<std::string>("replica"));
const auto kCrdtMergeClaims = function("crdt_merge_claims", arg<std::string>("registries_json"));
const auto kHarnessMetrics = function("harness_metrics", arg<std::string>("events_jsonl"));
const auto kVerifyToolReceipts = function("verify_tool_receipts", arg<std::string>("claims_json"),
                                          arg<std::string>("receipts_json"), flag("window_complete", true));
const auto kDiagnoseHarnessInterventions = function("diagnose_harness_interventions", arg<std::string>("events_jsonl"),
                                                    arg<std::uint32_t>("min_occurrences"));

}  // namespace

void bind_claim_merge_functions(py::module_& m) {
  def_function(m, kCrdtMerge, kNoDescription, halyn_ffi_common::crdt::merge);
  def_function(m, kCrdtExport, kNoDescription, halyn_ffi_common::crdt::export_registers);
  def_function(m, kCrdtMergeClaims, kNoDescription, halyn_ffi_common::crdt::merge_claims);
}

void bind_harness_functions(py::module_& m) {
  def_function(m, kHarnessMetrics, kNoDescription, halyn_ffi_common::harness_metrics::compute);
  def_function(m, kVerifyToolReceipts, kNoDescription, halyn_ffi_common::tool_receipts::verify);
  def_function(m, kDiagnoseHarnessInterventions, kNoDescription, halyn_ffi_common::harness_adapt::diagnose);
}

}  // namespace halyn_ffi_python
