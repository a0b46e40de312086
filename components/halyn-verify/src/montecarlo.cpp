#include "halyn/verify/montecarlo.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "halyn/core/json_codec.hpp"
#include "halyn/ir/dag.hpp"
#include "halyn/verify/static_state.hpp"

namespace halyn_verify::montecarlo {

namespace json = halyn_core::json;

std::uint64_t SplitMix64::next() {
  state_ += 0x9E3779B97F4A7C15ULL;
  std::uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

double SplitMix64::uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

namespace {

std::size_t quantile_index(std::size_t n, double q) {
  const double rank = std::ceil(static_cast<double>(n) * q);
  if (rank <= 0) return 0;
  return std::min(n - 1, static_cast<std::size_t>(rank) - 1);
}

}  // namespace

Distribution Distribution::of(std::vector<std::uint32_t> counts) {
  if (counts.empty()) return {};
  std::sort(counts.begin(), counts.end());
  std::uint64_t sum = 0;
  for (const auto c : counts) sum += c;
  const auto n = counts.size();
  return {static_cast<double>(sum) / static_cast<double>(n), counts.front(), counts[quantile_index(n, 0.5)],
          counts[quantile_index(n, 0.95)], counts.back()};
}

void collect_underivable(const goal::GoalCondition& condition, std::vector<std::string>& out) {
  struct Collector {
    std::vector<std::string>& out;
    void operator()(const goal::AllOf& node) const {
      for (const auto& child : node.conditions) collect_underivable(child, out);
    }
    void operator()(const goal::AnyOf& node) const {
      for (const auto& child : node.conditions) collect_underivable(child, out);
    }
    void operator()(const goal::ToolReceiptsGrounded&) const { out.emplace_back("tool_receipts_grounded"); }
    void operator()(const goal::PlanAchieved&) const { out.emplace_back("plan_achieved"); }
    void operator()(const goal::StateConsistent&) const { out.emplace_back("state_consistent"); }
    void operator()(const goal::StatePredicate&) const {}
    void operator()(const goal::Command& leaf) const { out.push_back("command:" + leaf.id); }
    void operator()(const goal::ModelJudge& leaf) const { out.push_back("model_judge:" + leaf.id); }
  };
  std::visit(Collector{out}, static_cast<const goal::GoalCondition::variant&>(condition));
}

std::string canonical(const Json& value) {
  try {
    return json::write(value);
  } catch (const std::exception&) {
    return "null";
  }
}

namespace {

enum class Outcome : std::uint8_t { rejected, failed, landed };

// The per-proposal facts every trial reuses.
struct Plan {
  std::vector<halyn_ir::IndexList> levels;
  // Per action, every action that depends on it directly or through others.
  std::vector<halyn_ir::IndexList> dependants;
  std::uint32_t attempts = 1;
};

Plan prepare(std::span<const halyn_ir::Action> actions, const MonteCarloConfig& config) {
  Plan plan;
  plan.levels = halyn_ir::build_dag(actions);
  const auto edges = halyn_ir::dependency_edges(actions);
  plan.dependants.resize(actions.size());
  // Edges point to earlier actions, so walking down completes each set
  // before it is spread to the actions it depends on.
  for (std::size_t k = actions.size(); k-- > 0;) {
    auto& own = plan.dependants[k];
    std::sort(own.begin(), own.end());
    own.erase(std::unique(own.begin(), own.end()), own.end());
    for (const auto d : edges[k]) {
      auto& target = plan.dependants[d];
      target.push_back(k);
      target.insert(target.end(), own.begin(), own.end());
    }
  }
  plan.attempts = config.retry_attempts == std::numeric_limits<std::uint32_t>::max() ? config.retry_attempts
                                                                                      : config.retry_attempts + 1;
  return plan;
}

double success_rate(const halyn_ir::Action& action, const SuccessRates& rates, const MonteCarloConfig& config) {
  const auto given = rates.find(*action.tool);
  const double rate = given == rates.end() ? config.default_success_rate : given->second;
  if (rate < 0) return 0;
  if (rate > 1) return 1;
  return rate;
}

bool admitted(const halyn_ir::Action& action, const StaticState& state) {
  for (const auto& precondition : action.preconditions) {
    if (!halyn_ir::check_precondition(precondition, state)) return false;
  }
  return std::ranges::all_of(action.state_dependencies, [&](const std::string& key) {
    return state.exists(key) || state.is_unknown(key);
  });
}

struct Counters {
  std::uint32_t rejected = 0;
  std::uint32_t failed = 0;
  std::uint32_t landed = 0;
  std::uint64_t blast = 0;
};

// Final values of one key: count per canonical text.
using ValueTally = std::unordered_map<std::string, std::uint32_t>;

std::vector<KeyOutcome> state_distribution(const std::unordered_map<std::string, ValueTally>& tally, double trials) {
  std::vector<KeyOutcome> out;
  out.reserve(tally.size());
  for (const auto& [key, counts] : tally) {
    std::vector<std::pair<std::string_view, std::uint32_t>> sorted(counts.begin(), counts.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.second != b.second ? a.second > b.second : a.first < b.first; });
    KeyOutcome outcome{key, 0, {}};
    std::uint64_t present = 0;
    for (const auto& [text, count] : sorted) {
      present += count;
      auto value = json::parse(text);
      outcome.values.push_back({value ? std::move(*value) : Json(), count / trials});
    }
    outcome.p_present = static_cast<double>(present) / trials;
    out.push_back(std::move(outcome));
  }
  std::sort(out.begin(), out.end(), [](const KeyOutcome& a, const KeyOutcome& b) { return a.key < b.key; });
  return out;
}

}  // namespace

MonteCarloResult simulate_monte_carlo(const halyn_ir::ActionProposal& proposal, const JsonMap* initial_state,
                                      const SuccessRates& tool_success_rates, const goal::GoalCondition* goal,
                                      const MonteCarloConfig& config) {
  const auto& actions = proposal.actions;
  MonteCarloResult result{.trials = config.trials, .seed = config.seed};
  if (goal) {
    auto& underivable = result.goal_underivable_conditions;
    collect_underivable(*goal, underivable);
    std::sort(underivable.begin(), underivable.end());
    underivable.erase(std::unique(underivable.begin(), underivable.end()), underivable.end());
  }
  if (config.trials == 0) {
    if (goal) result.p_goal_reached = 0.0;
    for (const auto& action : actions) result.action_outcomes.push_back({.action_id = action.id});
    return result;
  }

  const Plan plan = prepare(actions, config);
  SplitMix64 random(config.seed);
  std::vector<Counters> counters(actions.size());
  std::vector<Outcome> outcomes(actions.size());
  std::vector<std::uint32_t> tool_calls_per_trial;
  std::vector<std::uint32_t> landed_per_trial;
  tool_calls_per_trial.reserve(config.trials);
  landed_per_trial.reserve(config.trials);
  std::uint32_t all_landed_trials = 0;
  std::uint32_t goal_trials = 0;
  std::unordered_map<std::string, ValueTally> tally;

  for (std::uint32_t trial = 0; trial < config.trials; ++trial) {
    StaticState state(initial_state ? *initial_state : JsonMap{});
    std::uint32_t tool_calls = 0;
    std::uint32_t landed = 0;
    for (const auto& level : plan.levels) {
      for (const auto i : level) {
        const auto& action = actions[i];
        auto& outcome = outcomes[i];
        outcome = Outcome::rejected;
        if (!admitted(action, state)) continue;
        if (action.type == halyn_ir::ActionType::tool_call) {
          if (!action.tool) continue;
          const double rate = success_rate(action, tool_success_rates, config);
          outcome = Outcome::failed;
          for (std::uint32_t attempt = 0; attempt < plan.attempts; ++attempt) {
            ++tool_calls;
            if (random.uniform() < rate) {
              outcome = Outcome::landed;
              break;
            }
          }
          if (outcome == Outcome::failed) continue;
        }
        apply_action_effects(action, state);
        outcome = Outcome::landed;
        ++landed;
      }
    }

    bool all_landed = true;
    for (std::size_t k = 0; k < actions.size(); ++k) {
      auto& count = counters[k];
      switch (outcomes[k]) {
        case Outcome::rejected:
          ++count.rejected;
          all_landed = false;
          break;
        case Outcome::failed:
          ++count.failed;
          all_landed = false;
          count.blast += static_cast<std::uint64_t>(std::ranges::count_if(
              plan.dependants[k], [&](std::size_t d) { return outcomes[d] == Outcome::rejected; }));
          break;
        case Outcome::landed: ++count.landed; break;
      }
    }
    if (all_landed) ++all_landed_trials;
    if (goal && goal::eval(*goal, goal::GoalInputs{.state = state.values}).met) ++goal_trials;
    for (const auto& [key, value] : state.values) ++tally[key][canonical(value)];
    tool_calls_per_trial.push_back(tool_calls);
    landed_per_trial.push_back(landed);
  }

  const double trials = config.trials;
  if (goal) result.p_goal_reached = goal_trials / trials;
  result.p_all_effects_landed = all_landed_trials / trials;
  result.tool_calls = Distribution::of(std::move(tool_calls_per_trial));
  result.actions_executed = Distribution::of(std::move(landed_per_trial));
  result.state_distribution = state_distribution(tally, trials);
  for (std::size_t k = 0; k < actions.size(); ++k) {
    const auto& count = counters[k];
    result.action_outcomes.push_back(
        {actions[k].id, count.rejected / trials, count.failed / trials, count.landed / trials,
         count.failed == 0 ? 0.0 : static_cast<double>(count.blast) / count.failed});
  }
  return result;
}

}  // namespace halyn_verify::montecarlo
