#include "halyn/multi/budget.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "halyn/core/saturating.hpp"
#include "halyn/ir/outcome.hpp"

namespace halyn_multi {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// 2^64 as a double: the first amount no micro-dollar counter can hold.
constexpr double kMicrosBeyondRange = 18446744073709551616.0;

// The reason of the first limit the counters reach, read once by the caller.
std::optional<std::string> reached(const BudgetLimits& limits, std::uint64_t input, std::uint64_t output,
                                   std::uint64_t micros) {
  if (limits.max_input_tokens && input >= *limits.max_input_tokens) {
    return fmt::format(fmt::runtime(kInputTokensReached), input, *limits.max_input_tokens);
  }
  if (limits.max_output_tokens && output >= *limits.max_output_tokens) {
    return fmt::format(fmt::runtime(kOutputTokensReached), output, *limits.max_output_tokens);
  }
  const std::uint64_t total = halyn_core::saturating::add(input, output);
  if (limits.max_total_tokens && total >= *limits.max_total_tokens) {
    return fmt::format(fmt::runtime(kTotalTokensReached), total, *limits.max_total_tokens);
  }
  if (limits.max_cost_usd && micros >= micro_dollars(*limits.max_cost_usd)) {
    return fmt::format(fmt::runtime(kCostReached), static_cast<double>(micros) / 1e6, *limits.max_cost_usd);
  }
  return std::nullopt;
}

}  // namespace

BudgetError BudgetError::agent_cap(std::uint32_t cap, std::uint32_t started) {
  BudgetError error;
  error.kind = BudgetErrc::agent_cap;
  error.message = fmt::format(fmt::runtime(error_format(BudgetErrc::agent_cap)), started, cap);
  error.cap = cap;
  error.started = started;
  return error;
}

BudgetError BudgetError::exhausted(std::string reason, BudgetSnapshot snapshot) {
  BudgetError error;
  error.kind = BudgetErrc::exhausted;
  error.message = fmt::format(fmt::runtime(error_format(BudgetErrc::exhausted)), reason);
  error.reason = std::move(reason);
  error.snapshot = std::move(snapshot);
  return error;
}

std::uint64_t micro_dollars(double dollars) {
  if (!std::isfinite(dollars) || dollars <= 0.0) return 0;
  const double micros = std::round(dollars * 1e6);
  if (micros >= kMicrosBeyondRange) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(micros);
}

CoordinationBudget::CoordinationBudget(BudgetLimits limits) : limits_(std::move(limits)) {}

std::optional<std::string> CoordinationBudget::spend_exhaustion() const {
  return reached(limits_, input_tokens(), output_tokens(), cost_micros());
}

BudgetSnapshot CoordinationBudget::snapshot() const {
  BudgetSnapshot snapshot;
  snapshot.limits = limits_;
  snapshot.input_tokens = input_tokens();
  snapshot.output_tokens = output_tokens();
  snapshot.total_tokens = halyn_core::saturating::add(snapshot.input_tokens, snapshot.output_tokens);
  const std::uint64_t micros = cost_micros();
  snapshot.cost_usd = static_cast<double>(micros) / 1e6;
  snapshot.agents_started = agents_started();
  // From the values just read, so that the snapshot agrees with itself.
  snapshot.exhausted = reached(limits_, snapshot.input_tokens, snapshot.output_tokens, micros).has_value();
  return snapshot;
}

halyn_core::Result<void, BudgetError> CoordinationBudget::try_begin_agent() {
  if (auto reason = spend_exhaustion()) {
    return std::unexpected(BudgetError::exhausted(std::move(*reason), snapshot()));
  }
  if (!limits_.max_agents) {
    halyn_core::saturating::fetch_add(agents_started_, 1, kRelaxed);
    return {};
  }
  const std::uint32_t cap = *limits_.max_agents;
  std::uint32_t seen = agents_started_.load(kRelaxed);
  while (seen < cap) {
    if (agents_started_.compare_exchange_weak(seen, seen + 1, kRelaxed, kRelaxed)) return {};
  }
  return std::unexpected(BudgetError::agent_cap(cap, seen));
}

void CoordinationBudget::charge(const TokenAccounting& tokens) {
  halyn_core::saturating::fetch_add(input_tokens_, tokens.input_tokens, kRelaxed);
  halyn_core::saturating::fetch_add(output_tokens_, tokens.output_tokens, kRelaxed);
  halyn_core::saturating::fetch_add(cost_micros_, micro_dollars(tokens.cost_usd), kRelaxed);
}

AgentOutput budget_skipped_output(std::string name, const BudgetError& error) {
  const std::string& text = error.message;
  halyn_ir::Evidence skipped;
  skipped.kind = halyn_ir::EvidenceKind::stop_reason;
  skipped.description = text;
  halyn_core::json::Json data = halyn_core::json::Json::object();
  data["budget_skipped"] = true;
  skipped.data = std::move(data);

  AgentOutput output;
  output.name = std::move(name);
  output.error = text;
  output.outcome = halyn_ir::with_evidence(halyn_ir::give_up(text), std::move(skipped));
  return output;
}

}  // namespace halyn_multi
