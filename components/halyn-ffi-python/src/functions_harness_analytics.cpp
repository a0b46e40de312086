// The offline analyses of a recorded session (tool-claim grounding, harness
// metrics, intervention diagnosis). Stateless and quick: each runs its bridge
// with the interpreter lock held.
#include <cstdint>
#include <string>

#include "bindings.hpp"
#include "halyn/ffi_common/harness_analytics.hpp"
#include "machinery/docs.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

const auto kHarnessMetrics = function(lock_held, "harness_metrics", arg<std::string>("events_jsonl"));
const auto kVerifyToolReceipts = function(lock_held, "verify_tool_receipts", arg<std::string>("claims_json"),
                                          arg<std::string>("receipts_json"), flag("window_complete", true));
const auto kDiagnoseHarnessInterventions =
    function(lock_held, "diagnose_harness_interventions",
             arg<std::string>("events_jsonl"), arg<std::uint32_t>("min_occurrences"));

}  // namespace

void bind_harness_functions(py::module_& m) {
  def_function(m, kHarnessMetrics, kNoDescription, halyn_ffi_common::harness_metrics::compute);
  def_function(m, kVerifyToolReceipts, kNoDescription, halyn_ffi_common::tool_receipts::verify);
  def_function(m, kDiagnoseHarnessInterventions, kNoDescription, halyn_ffi_common::harness_adapt::diagnose);
}

}  // namespace halyn_ffi_python
