// The bridges of the self-improvement policies: harness diagnosis, the
// regression gate and the governed application of a harness change,
// evolution planning, the verification cascade, the maintenance decision,
// memory-system diagnosis and utility ranking of memory candidates.
//
// JSON text in, compact JSON text or one error line out. Documents are read
// in argument order and the first fault ends the call ("invalid {role}
// JSON: {reader's message}", a metrics document's role being "{name}
// metrics"). Results are records in their declared field order, except the
// application result, whose two records pass through a generic value and so
// carry their keys in byte order. Every failure is a ValueError in Python.
//
// Stateless; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "halyn/eventlog/harness_metrics.hpp"
#include "halyn/ffi_common/bridge_error.hpp"
#include "halyn/ffi_common/json_io.hpp"
#include "halyn/memgine/harness_evolution.hpp"

namespace halyn_ffi_common {

namespace harness_evolution {

// The texts of the application bridge besides the refusals it passes on.
enum class EvolutionApplyErrc { decision_required };

constexpr std::string_view error_format(EvolutionApplyErrc e) {
  switch (e) {
    case EvolutionApplyErrc::decision_required:
      return "non-approved apply requires a decision_json (a PromotionDecision)";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(EvolutionApplyErrc) {
  return halyn_core::FailureClass::invalid_input;
}

using EvolutionApplyError = halyn_core::Error<EvolutionApplyErrc>;

// `json` read as HarnessMetrics; a fault reads "invalid {name} metrics JSON: …".
halyn_core::Result<halyn_eventlog::harness_metrics::HarnessMetrics, JsonIoError> parse_metrics(
    std::string_view json, std::string_view name);

// The agent over `config_json` (an EvolutionConfig), or over the defaults
// when none is given.
halyn_core::Result<halyn_memgine::harness_evolution::EvolutionAgent, JsonIoError> agent(
    const std::optional<std::string_view>& config_json);

// The HarnessMutation proposals for the "harness" metrics.
halyn_core::Result<std::string, JsonIoError> diagnose(std::string_view metrics_json,
                                                      std::optional<std::string_view> config_json);

// The PromotionDecision of the mutation over baseline and candidate metrics.
halyn_core::Result<std::string, JsonIoError> evaluate(std::string_view mutation_json, std::string_view baseline_json,
                                                      std::string_view candidate_json,
                                                      std::optional<std::string_view> config_json);

// {"config": the patched HarnessConfig, "rollback": the patch that restores
// it}. With `human_approved` the decision is never read; without it a
// PromotionDecision is required. A refusal of the application is passed on
// with its text.
BridgeResult<std::string> apply(std::string_view config_json, std::string_view mutation_json,
                                std::optional<std::string_view> decision_json, bool human_approved);

}  // namespace harness_evolution

BridgeError wrap_error(std::type_identity<BridgeErrc>, const harness_evolution::EvolutionApplyError& e);
BridgeError wrap_error(std::type_identity<BridgeErrc>,
                       const halyn_memgine::harness_evolution::HarnessEvolutionError& e);

namespace self_evolution {

// "request": {"components": [ComponentState…], "policy": EvolutionPolicy or
// null}, both optional; no policy means the defaults.
halyn_core::Result<std::string, JsonIoError> plan(std::string_view request_json);

}  // namespace self_evolution

namespace cascade {

// "policy": a CascadePolicy.
halyn_core::Result<std::string, JsonIoError> decide(std::string_view policy_json, double current_confidence);

}  // namespace cascade

namespace maintenance {

// "input": a MaintenanceInput.
halyn_core::Result<std::string, JsonIoError> decide(std::string_view input_json);

}  // namespace maintenance

namespace memsys {

// "stats": a MemoryStats.
halyn_core::Result<std::string, JsonIoError> report(std::string_view stats_json);

}  // namespace memsys

namespace utility {

// "candidates": [{"id", "relevance", "success", "fail"}…], the counts
// optional (0); each candidate enters the ranking with its counts plus one.
halyn_core::Result<std::string, JsonIoError> rank(std::string_view candidates_json, double exploration,
                                                  double utility_weight);

}  // namespace utility

}  // namespace halyn_ffi_common
