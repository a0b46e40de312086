#include "halyn/ffi_common/self_improvement.hpp"

#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "halyn/memgine/cascade.hpp"
#include "halyn/memgine/maintenance.hpp"
#include "halyn/memgine/memsys.hpp"
#include "halyn/memgine/self_evolution.hpp"
#include "halyn/memgine/utility.hpp"

namespace halyn_ffi_common {

namespace json = halyn_core::json;

namespace {

// Reads the one `Input` document under `role` and writes what `decide` makes
// of it.
template <class Input, class Decide>
halyn_core::Result<std::string, JsonIoError> read_and_decide(std::string_view role, std::string_view text, Decide decide) {
  HALYN_ASSIGN_OR_RETURN(const Input input, from_json<Input>(role, text));
  return to_json(decide(input));
}

}  // namespace

BridgeError wrap_error(std::type_identity<BridgeErrc>, const harness_evolution::EvolutionApplyError& e) {
  BridgeError error(BridgeErrc::value_error, e.message);
  error.keep_cause(e);
  return error;
}

BridgeError wrap_error(std::type_identity<BridgeErrc>,
                       const halyn_memgine::harness_evolution::HarnessEvolutionError& e) {
  BridgeError error(BridgeErrc::value_error, e.message);
  error.keep_cause(e);
  return error;
}

namespace harness_evolution {

namespace he = halyn_memgine::harness_evolution;
using halyn_eventlog::harness_metrics::HarnessMetrics;

halyn_core::Result<HarnessMetrics, JsonIoError> parse_metrics(std::string_view json, std::string_view name) {
  return from_json<HarnessMetrics>(fmt::format("{} metrics", name), json);
}

halyn_core::Result<he::EvolutionAgent, JsonIoError> agent(const std::optional<std::string_view>& config_json) {
  HALYN_ASSIGN_OR_RETURN(const auto config, from_json_opt<he::EvolutionConfig>("evolution config", config_json));
  return he::EvolutionAgent(config.value_or(he::EvolutionConfig{}));
}

halyn_core::Result<std::string, JsonIoError> diagnose(std::string_view metrics_json,
                                                      std::optional<std::string_view> config_json) {
  HALYN_ASSIGN_OR_RETURN(const auto metrics, parse_metrics(metrics_json, "harness"));
  HALYN_ASSIGN_OR_RETURN(const auto evolution, agent(config_json));
  return to_json(evolution.diagnose(metrics));
}

halyn_core::Result<std::string, JsonIoError> evaluate(std::string_view mutation_json, std::string_view baseline_json,
                                                      std::string_view candidate_json,
                                                      std::optional<std::string_view> config_json) {
  HALYN_ASSIGN_OR_RETURN(const auto mutation, from_json<he::HarnessMutation>("mutation", mutation_json));
  HALYN_ASSIGN_OR_RETURN(const auto baseline, parse_metrics(baseline_json, "baseline"));
  HALYN_ASSIGN_OR_RETURN(const auto candidate, parse_metrics(candidate_json, "candidate"));
  HALYN_ASSIGN_OR_RETURN(const auto evolution, agent(config_json));
  return to_json(evolution.evaluate(mutation, baseline, candidate));
}

BridgeResult<std::string> apply(std::string_view config_json, std::string_view mutation_json,
                                std::optional<std::string_view> decision_json, bool human_approved) {
  HALYN_ASSIGN_OR_RETURN(auto config, from_json<he::HarnessConfig>("config", config_json));
  HALYN_ASSIGN_OR_RETURN(const auto mutation, from_json<he::HarnessMutation>("mutation", mutation_json));
  // No decision stands for a human's approval.
  std::optional<he::PromotionDecision> decision;
  if (!human_approved) {
    if (!decision_json) return halyn_core::fail(EvolutionApplyErrc::decision_required);
    HALYN_ASSIGN_OR_RETURN(decision, from_json<he::PromotionDecision>("decision", *decision_json));
  }
  HALYN_ASSIGN_OR_RETURN(const auto rollback, config.apply(mutation, decision));
  json::Json result = json::Json::object();
  result["config"] = json::to_value(config);
  result["rollback"] = json::to_value(rollback);
  return to_json(result);
}

}  // namespace harness_evolution

namespace self_evolution {

namespace {

namespace se = halyn_memgine::self_evolution;

struct EvolutionRequest {
  std::vector<se::ComponentState> components;
  std::optional<se::EvolutionPolicy> policy;
};

const json::Record<EvolutionRequest>& json_record(std::type_identity<EvolutionRequest>) {
  static const json::Record<EvolutionRequest> record("EvolutionRequest", {
      json::field("components", &EvolutionRequest::components).or_default(),
      json::field("policy", &EvolutionRequest::policy),
  });
  return record;
}

}  // namespace

halyn_core::Result<std::string, JsonIoError> plan(std::string_view request_json) {
  return read_and_decide<EvolutionRequest>("request", request_json, [](const EvolutionRequest& request) {
    return se::plan_evolution(request.components, request.policy.value_or(se::EvolutionPolicy{}));
  });
}

}  // namespace self_evolution

namespace cascade {

halyn_core::Result<std::string, JsonIoError> decide(std::string_view policy_json, double current_confidence) {
  namespace cs = halyn_memgine::cascade;
  return read_and_decide<cs::CascadePolicy>("policy", policy_json, [current_confidence](const cs::CascadePolicy& policy) {
    return cs::decide_cascade(current_confidence, policy);
  });
}

}  // namespace cascade

namespace maintenance {

halyn_core::Result<std::string, JsonIoError> decide(std::string_view input_json) {
  namespace mt = halyn_memgine::maintenance;
  return read_and_decide<mt::MaintenanceInput>("input", input_json, mt::decide_maintenance);
}

}  // namespace maintenance

namespace memsys {

halyn_core::Result<std::string, JsonIoError> report(std::string_view stats_json) {
  namespace ms = halyn_memgine::memsys;
  return read_and_decide<ms::MemoryStats>("stats", stats_json, ms::diagnose);
}

}  // namespace memsys

namespace utility {

namespace {

struct CandidateInput {
  std::string id;
  double relevance = 0.0;
  std::uint64_t success = 0;
  std::uint64_t fail = 0;
};

const json::Record<CandidateInput>& json_record(std::type_identity<CandidateInput>) {
  static const json::Record<CandidateInput> record("CandidateInput", {
      json::field("id", &CandidateInput::id),
      json::field("relevance", &CandidateInput::relevance),
      json::field("success", &CandidateInput::success).or_default(),
      json::field("fail", &CandidateInput::fail).or_default(),
  });
  return record;
}

}  // namespace

halyn_core::Result<std::string, JsonIoError> rank(std::string_view candidates_json, double exploration,
                                                  double utility_weight) {
  namespace ut = halyn_memgine::utility;
  HALYN_ASSIGN_OR_RETURN(auto inputs, from_json<std::vector<CandidateInput>>("candidates", candidates_json));
  std::vector<ut::Candidate> candidates;
  candidates.reserve(inputs.size());
  for (CandidateInput& in : inputs) {
    candidates.push_back({std::move(in.id), in.relevance, static_cast<double>(in.success) + 1.0,
                          static_cast<double>(in.fail) + 1.0});
  }
  return to_json(ut::rank_ucb(candidates, exploration, utility_weight));
}

}  // namespace utility

}  // namespace halyn_ffi_common
