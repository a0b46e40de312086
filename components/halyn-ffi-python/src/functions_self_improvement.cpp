// The self-improvement policies: memory ranking, verification cascade,
// memory-system and maintenance decisions, evolution planning, and harness
// evolution (diagnosis, regression gate, governed application). Stateless
// and quick: each runs its bridge with the interpreter lock held.
#include <optional>
#include <string>
#include <string_view>

#include "bindings.hpp"
#include "halyn/ffi_common/self_improvement.hpp"
#include "machinery/docs.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

namespace bridges = halyn_ffi_common;

const auto kUtilityRank = function(lock_held, "utility_rank", arg<std::string>("candidates_json"),
                                   arg<double>("exploration"), arg<double>("utility_weight"));
const auto kCascadeDecide =
    function(lock_held, "cascade_decide", arg<double>("current_confidence"), arg<std::string>("policy_json"));
const auto kMemorySystemDiagnose = function(lock_held, "memory_system_diagnose", arg<std::string>("stats_json"));
const auto kMaintenanceDecide = function(lock_held, "maintenance_decide", arg<std::string>("input_json"));
const auto kPlanEvolution = function(lock_held, "plan_evolution", arg<std::string>("request_json"));
const auto kEvolutionDiagnose =
    function(lock_held, "evolution_diagnose", arg<std::string>("metrics_json"), opt<std::string>("config_json"));
const auto kEvolutionEvaluate =
    function(lock_held, "evolution_evaluate", arg<std::string>("mutation_json"), arg<std::string>("baseline_json"),
             arg<std::string>("candidate_json"), opt<std::string>("config_json"));
const auto kEvolutionApply =
    function(lock_held, "evolution_apply", arg<std::string>("config_json"), arg<std::string>("mutation_json"),
             opt<std::string>("decision_json"), flag("human_approved", false));

}  // namespace

void bind_memory_policy_functions(py::module_& m) {
  def_function(m, kUtilityRank, kNoDescription, bridges::utility::rank);
  // The confidence comes first in Python and second in the bridge.
  def_function(m, kCascadeDecide, kNoDescription, [](double current_confidence, const std::string& policy_json) {
    return bridges::cascade::decide(policy_json, current_confidence);
  });
  def_function(m, kMemorySystemDiagnose, kNoDescription, bridges::memsys::report);
  def_function(m, kMaintenanceDecide, kNoDescription, bridges::maintenance::decide);
  def_function(m, kPlanEvolution, kNoDescription, bridges::self_evolution::plan);
}

void bind_harness_evolution_functions(py::module_& m) {
  def_function(m, kEvolutionDiagnose, kNoDescription, bridges::harness_evolution::diagnose);
  def_function(m, kEvolutionEvaluate, kNoDescription, bridges::harness_evolution::evaluate);
  def_function(m, kEvolutionApply, kNoDescription, bridges::harness_evolution::apply);
}

}  // namespace halyn_ffi_python
