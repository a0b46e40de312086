#include "halyn/verify/verify.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "halyn/ir/dag.hpp"
#include "halyn/ir/state_key.hpp"

#include "param_schema.hpp"

namespace halyn_verify {
namespace {

using halyn_core::json::exactly_equal;
using halyn_ir::Action;
using halyn_ir::ActionProposal;
using halyn_ir::ActionType;

// Downstream gates match these texts; they must not change.
constexpr std::string_view kExcessiveActions = "excessive actions: {} (limit {})";
constexpr std::string_view kDuplicateCall = "duplicate tool call: {} ({}x)";
constexpr std::string_view kRepeatedCall = "repeated identical tool call: {} ({}x) \u2014 likely loop";
constexpr std::string_view kPreconditionFails = "precondition will fail: {}";
constexpr std::string_view kDependencyMissing = "state dependency '{}' not available at this point";
constexpr std::string_view kNoTool = "tool_call action has no tool specified";
constexpr std::string_view kToolNotRegistered = "tool '{}' is not registered";
constexpr std::string_view kSchemaError = "tool '{}': {}";
constexpr std::string_view kCompensationActionMissing =
    "compensation references action '{}', which is not in this proposal";
constexpr std::string_view kCompensationToolNotRegistered = "compensation names tool '{}', which is not registered";
constexpr std::string_view kCompensationMissing = "action declares reversibility 'compensable' but no compensation";
constexpr std::string_view kWriteConflict = "write conflict on '{}' with action {} (no dependency declared)";

// A hash consistent with exactly_equal: equal values hash alike (a
// non-negative integer whether held signed or unsigned, 0.0 and -0.0).
std::size_t hash_value(const Json& value) {
  auto mix = [](std::size_t seed, std::size_t h) { return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); };
  switch (value.type()) {
    case Json::value_t::number_unsigned: return mix(1, std::hash<std::uint64_t>{}(value.get<std::uint64_t>()));
    case Json::value_t::number_integer: {
      const auto i = value.get<std::int64_t>();
      return i >= 0 ? mix(1, std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(i)))
                    : mix(2, std::hash<std::int64_t>{}(i));
    }
    case Json::value_t::number_float: {
      const double d = value.get<double>();
      return mix(3, std::hash<double>{}(d == 0.0 ? 0.0 : d));
    }
    case Json::value_t::string: return mix(4, std::hash<std::string>{}(value.get_ref<const std::string&>()));
    case Json::value_t::boolean: return mix(5, value.get<bool>() ? 1 : 0);
    case Json::value_t::array: {
      std::size_t seed = 6;
      for (const auto& element : value) seed = mix(seed, hash_value(element));
      return seed;
    }
    case Json::value_t::object: {
      std::size_t seed = 7;
      for (const auto& [key, member] : value.items()) {
        seed = mix(seed, std::hash<std::string>{}(key));
        seed = mix(seed, hash_value(member));
      }
      return seed;
    }
    default: return 0;
  }
}

struct Walk {
  const ActionProposal& proposal;
  const VerifyOptions& options;
  VerifyResult result;
  std::uint64_t count_findings = 0;
  std::uint64_t loop_findings = 0;
  std::uint64_t failed_preconditions = 0;
  std::uint64_t missing_dependencies = 0;
  std::uint64_t tool_findings = 0;
  std::uint64_t schema_findings = 0;
  std::uint64_t compensation_findings = 0;
  bool compensation_referenced_action = false;

  bool registry_supplied() const { return options.tool_schemas != nullptr || options.tool_names != nullptr; }

  bool registered(std::string_view tool) const {
    if (options.tool_schemas) return options.tool_schemas->contains(tool);
    if (options.tool_names) return options.tool_names->contains(tool);
    return false;
  }

  template <class... Args>
  void issue(std::string_view action_id, Severity severity, EvidenceTier tier, std::string_view format,
             Args&&... args) {
    result.issues.push_back({std::string(action_id), severity,
                             fmt::format(fmt::runtime(format), std::forward<Args>(args)...), tier});
  }

  void check_count() {
    const auto& actions = proposal.actions;
    if (actions.size() <= options.max_actions) return;
    issue(actions.front().id, Severity::warning, EvidenceTier::decision_procedure, kExcessiveActions, actions.size(),
          options.max_actions);
    count_findings = 1;
  }

  void check_repeated_calls() {
    struct Call {
      const std::string* tool;
      Json parameters;
      std::size_t count = 0;
    };
    std::vector<Call> calls;  // first-seen order
    std::unordered_map<std::size_t, std::vector<std::size_t>> buckets;
    for (const auto& action : proposal.actions) {
      if (action.type != ActionType::tool_call || !action.tool) continue;
      Json parameters(action.parameters);
      const std::size_t h = std::hash<std::string>{}(*action.tool) ^ (hash_value(parameters) * 31);
      auto& bucket = buckets[h];
      auto same = std::find_if(bucket.begin(), bucket.end(), [&](std::size_t i) {
        return *calls[i].tool == *action.tool && exactly_equal(calls[i].parameters, parameters);
      });
      if (same == bucket.end()) {
        bucket.push_back(calls.size());
        calls.push_back({&*action.tool, std::move(parameters), 1});
      } else {
        ++calls[*same].count;
      }
    }
    for (const auto& call : calls) {
      if (call.count == 2) {
        issue("proposal", Severity::warning, EvidenceTier::heuristic, kDuplicateCall, *call.tool, call.count);
        ++loop_findings;
      } else if (call.count >= 3) {
        issue("proposal", Severity::error, EvidenceTier::heuristic, kRepeatedCall, *call.tool, call.count);
        ++loop_findings;
      }
    }
  }

  void check_tool(const Action& action) {
    if (action.type != ActionType::tool_call) return;
    if (!action.tool) {
      issue(action.id, Severity::error, EvidenceTier::decision_procedure, kNoTool);
      ++tool_findings;
      return;
    }
    const std::string& tool = *action.tool;
    if (registry_supplied() && !registered(tool)) {
      issue(action.id, Severity::error, EvidenceTier::decision_procedure, kToolNotRegistered, tool);
      ++tool_findings;
    }
    if (!options.tool_schemas) return;
    const auto schema = options.tool_schemas->find(tool);
    if (schema == options.tool_schemas->end()) return;
    for (const auto& e : detail::parameter_schema_errors(action.parameters, schema->second.parameters)) {
      issue(action.id, Severity::error, EvidenceTier::decision_procedure, kSchemaError, tool, e);
      ++schema_findings;
    }
  }

  void check_compensation(const Action& action, const std::unordered_set<std::string_view>& ids) {
    if (!action.compensation) {
      if (action.reversibility == halyn_ir::Reversibility::compensable) {
        issue(action.id, Severity::error, EvidenceTier::decision_procedure, kCompensationMissing);
        ++compensation_findings;
      }
      return;
    }
    if (const auto* ref = std::get_if<halyn_ir::ActionRefCompensation>(&*action.compensation)) {
      compensation_referenced_action = true;
      if (!ids.contains(ref->action_id)) {
        issue(action.id, Severity::error, EvidenceTier::decision_procedure, kCompensationActionMissing,
              ref->action_id);
        ++compensation_findings;
      }
    } else if (const auto* tool = std::get_if<halyn_ir::ToolCompensation>(&*action.compensation)) {
      if (registry_supplied() && !registered(tool->tool)) {
        issue(action.id, Severity::error, EvidenceTier::decision_procedure, kCompensationToolNotRegistered,
              tool->tool);
        ++compensation_findings;
      }
    }
  }

  void walk(StaticState& state) {
    const auto& actions = proposal.actions;
    std::unordered_set<std::string_view> ids;
    for (const auto& action : actions) ids.insert(action.id);
    const auto levels = halyn_ir::build_dag(actions);
    for (const auto& level : levels) {
      auto& names = result.execution_levels.emplace_back();
      for (std::size_t index : level) names.push_back(actions[index].id);
    }
    for (const auto& level : levels) {
      for (std::size_t index : level) {
        const Action& action = actions[index];
        bool failed = false;
        for (const auto& precondition : action.preconditions) {
          if (auto checked = halyn_ir::check_precondition(precondition, state); !checked) {
            issue(action.id, Severity::error, EvidenceTier::decision_procedure, kPreconditionFails,
                  checked.error().message);
            ++failed_preconditions;
            failed = true;
          }
        }
        for (const auto& key : action.state_dependencies) {
          if (state.exists(key) || state.is_unknown(key)) continue;
          issue(action.id, Severity::error, EvidenceTier::decision_procedure, kDependencyMissing, key);
          ++missing_dependencies;
          failed = true;
        }
        check_tool(action);
        check_compensation(action, ids);
        if (!(options.skip_failed_effects && failed)) apply_action_effects(action, state);
      }
    }
  }

  void check_write_conflicts() {
    const auto& actions = proposal.actions;
    std::map<std::string_view, std::vector<std::string_view>> writers;  // key -> writer ids
    std::unordered_map<std::string_view, const halyn_core::json::StringList*> dependencies;
    for (const auto& action : actions) {
      std::vector<std::string_view> written;
      auto add = [&](std::string_view key) {
        if (std::find(written.begin(), written.end(), key) == written.end()) written.push_back(key);
      };
      if (auto key = halyn_ir::state_key(action, ActionType::state_write)) add(*key);
      for (const auto& [key, value] : action.expected_effects) add(key);
      for (auto key : written) writers[key].push_back(action.id);
      dependencies.insert_or_assign(action.id, &action.state_dependencies);
    }
    auto declares = [&](std::string_view id, std::string_view key) {
      const auto& deps = *dependencies.at(id);
      return std::find(deps.begin(), deps.end(), key) != deps.end();
    };
    for (const auto& [key, ids] : writers) {
      for (std::size_t i = 0; i < ids.size(); ++i) {
        for (std::size_t j = i + 1; j < ids.size(); ++j) {
          if (declares(ids[i], key) || declares(ids[j], key)) continue;
          result.conflicts.push_back({std::string(ids[i]), std::string(ids[j]), std::string(key)});
        }
      }
    }
    for (const auto& c : result.conflicts) {
      issue(c.earlier, Severity::warning, EvidenceTier::decision_procedure, kWriteConflict, c.key, c.later);
    }
  }

  void gather_evidence(std::size_t warnings) {
    const auto& actions = proposal.actions;
    const bool has_tool_call = std::any_of(actions.begin(), actions.end(),
                                           [](const Action& a) { return a.type == ActionType::tool_call; });
    const bool unnamed_tool = std::any_of(actions.begin(), actions.end(), [](const Action& a) {
      return a.type == ActionType::tool_call && !a.tool;
    });
    const bool registry = registry_supplied();
    const bool schemas = options.tool_schemas != nullptr;
    auto& evidence = result.evidence;

    const char* tool_existence_verifies =
        registry       ? "every tool_call names a registered tool"
        : unnamed_tool ? "tool_call structural well-formedness (a tool is named); registry not supplied so existence unchecked"
                       : "(skipped \u2014 no tool registry supplied)";
    evidence.checks = {
        {"resource_bounds", true, fmt::format("action count is within the limit ({})", options.max_actions),
         "per-action cost, wall-clock time, or memory at runtime", count_findings, EvidenceTier::decision_procedure},
        {"loop_detection", true, "no identical tool call is repeated enough to look like a loop",
         "semantically redundant calls with differing arguments", loop_findings, EvidenceTier::heuristic},
        {"preconditions", true, "declared preconditions hold against the statically-known state",
         "preconditions over keys whose values are only known at runtime", failed_preconditions,
         EvidenceTier::decision_procedure},
        {"state_dependencies", true, "each declared state dependency is produced before it is read",
         "undeclared reads \u2014 state a tool consumes without listing it", missing_dependencies,
         EvidenceTier::decision_procedure},
        {"tool_existence", registry || unnamed_tool, tool_existence_verifies,
         "whether the registered tool behaves as its name/description implies", tool_findings,
         EvidenceTier::decision_procedure},
        {"param_schema", schemas,
         schemas ? "tool_call parameters match the registered JSON Schema (types + required)"
                 : "(skipped \u2014 no tool schemas supplied; existence only)",
         "value-level constraints beyond type/required (ranges, formats, cross-field)", schema_findings,
         EvidenceTier::decision_procedure},
        {"compensation_resolution", registry || compensation_referenced_action || compensation_findings > 0,
         "a declared compensation names a registered tool or an action in this proposal, and a `compensable` "
         "action declares one at all",
         "whether the named compensation actually undoes the effect \u2014 that it is the right inverse, and that it "
         "will still work later",
         compensation_findings, EvidenceTier::decision_procedure},
        {"write_conflicts", true, "concurrent writers to the same key declare an ordering dependency",
         "semantic conflicts \u2014 two actions whose effects are logically incompatible", result.conflicts.size(),
         EvidenceTier::decision_procedure},
    };

    for (const auto& action : actions) {
      if (action.type != ActionType::tool_call) continue;
      if (action.tool) {
        evidence.untested_regions.push_back(
            fmt::format("runtime output of tool '{}' (action {})", *action.tool, action.id));
      }
      for (const auto& [key, value] : action.expected_effects) {
        evidence.untested_regions.push_back(
            fmt::format("state key '{}' (value set at runtime by action {})", key, action.id));
      }
    }
    auto& regions = evidence.untested_regions;
    std::sort(regions.begin(), regions.end());
    regions.erase(std::unique(regions.begin(), regions.end()), regions.end());

    evidence.assumptions = {"supplied initial-state values are accurate",
                            "tool implementations honor their declared effects and side effects"};
    if (!schemas && has_tool_call) {
      evidence.assumptions.emplace_back("tool_call parameters are well-formed (no schemas supplied to check them)");
    }

    if (!result.conflicts.empty()) {
      evidence.residual_risks.push_back(fmt::format(
          "{} undeclared write conflict(s) \u2014 last-writer-wins at runtime", result.conflicts.size()));
    }
    if (warnings > 0) evidence.residual_risks.push_back(fmt::format("{} warning(s) not blocking the verdict", warnings));
    if (!regions.empty()) {
      evidence.residual_risks.emplace_back("outcomes depending on runtime tool output or runtime-set state are unverified");
    }

    double confidence = registry || !has_tool_call ? 1.0 : 0.85;
    if (has_tool_call && !schemas) confidence -= 0.2;
    confidence -= std::min(0.02 * static_cast<double>(regions.size()), 0.25);
    confidence -= std::min(0.05 * static_cast<double>(warnings), 0.2);
    evidence.confidence = std::clamp(confidence, 0.0, 1.0);
  }
};

}  // namespace

VerifyResult verify_inner_with_effects(const ActionProposal& proposal, const VerifyOptions& options) {
  StaticState state(options.initial_state ? *options.initial_state : JsonMap{});
  Walk walk{proposal, options, {}};
  walk.check_count();
  walk.check_repeated_calls();
  walk.walk(state);
  walk.check_write_conflicts();
  auto& result = walk.result;
  result.valid = std::none_of(result.issues.begin(), result.issues.end(),
                              [](const VerifyIssue& i) { return i.severity == Severity::error; });
  const auto warnings = static_cast<std::size_t>(std::count_if(
      result.issues.begin(), result.issues.end(), [](const VerifyIssue& i) { return i.severity == Severity::warning; }));
  walk.gather_evidence(warnings);
  result.simulated_state = std::move(state.values);
  return std::move(result);
}

VerifyResult verify(const ActionProposal& proposal, const JsonMap* initial_state, const ToolNames* tool_names,
                    std::size_t max_actions) {
  return verify_inner_with_effects(
      proposal, {.initial_state = initial_state, .tool_names = tool_names, .max_actions = max_actions});
}

VerifyResult verify_with_schemas(const ActionProposal& proposal, const JsonMap* initial_state,
                                 const ToolSchemas* tool_schemas, std::size_t max_actions) {
  return verify_inner_with_effects(
      proposal, {.initial_state = initial_state, .tool_schemas = tool_schemas, .max_actions = max_actions});
}

halyn_core::json::Status WriteConflictCodec::read(halyn_core::json::Reader& r, WriteConflict& out) {
  using namespace halyn_core::json;
  std::vector<std::string> parts;
  HALYN_TRY(Codec<std::vector<std::string>>{}.read(r, parts));
  if (parts.size() != 3) return r.fail(invalid_length(parts.size(), "[earlier writer, later writer, key]"));
  out = WriteConflict{std::move(parts[0]), std::move(parts[1]), std::move(parts[2])};
  return {};
}

void WriteConflictCodec::write(halyn_core::json::Writer& w, const WriteConflict& conflict) {
  w.begin_array();
  w.string(conflict.earlier);
  w.string(conflict.later);
  w.string(conflict.key);
  w.end_array();
}

}  // namespace halyn_verify
