// Limits on how many agents one multi-agent run starts and on what they
// spend together, and the run's shared usage counters.
//
// A run (a pattern, a workflow's pattern step, the sub-task and delegation
// tools) holds one `CoordinationBudget` through a std::shared_ptr. Before an
// agent starts, `try_begin_agent` admits it or refuses with a `BudgetError`;
// once it is done, `charge` adds what it spent. The budget is consulted only
// at admission: a running agent is never stopped, so a run can end above a
// spending limit by whatever the agents admitted before it was reached go on
// to spend.
//
// Cost is counted in whole micro-dollars (`micro_dollars`), both when it is
// charged and when the cost limit is compared. The counters only grow, and
// every addition stops at the counter's largest value instead of wrapping,
// so an enormous spend can never read as a small one.
//
// Thread-safety: every member may be called from any thread at once. The four
// counters are independent atomics read and changed with relaxed ordering
// and no lock. The agent cap is exact under contention (a compare-and-swap
// loop), but admission and spending are separate steps: agents admitted at
// the same time may all pass the spending test before any of them spends.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "halyn/core/error.hpp"
#include "halyn/core/record.hpp"
#include "halyn/multi/agent.hpp"

namespace halyn_multi {

// Every limit optional; absent means unlimited. Read from the caller's
// budget document (absent or null keys are unlimited, unknown keys ignored);
// never written.
struct BudgetLimits {
  // On the sum of the agents' input tokens.
  std::optional<std::uint64_t> max_input_tokens;
  std::optional<std::uint64_t> max_output_tokens;
  // On input plus output tokens.
  std::optional<std::uint64_t> max_total_tokens;
  // On the summed cost in US dollars.
  std::optional<double> max_cost_usd;
  // On the number of agents admitted.
  std::optional<std::uint32_t> max_agents;
};

inline const auto& json_record(std::type_identity<BudgetLimits>) {
  using namespace halyn_core::json;
  static const Record<BudgetLimits> record("BudgetLimits", {
      field("max_input_tokens", &BudgetLimits::max_input_tokens),
      field("max_output_tokens", &BudgetLimits::max_output_tokens),
      field("max_total_tokens", &BudgetLimits::max_total_tokens),
      field("max_cost_usd", &BudgetLimits::max_cost_usd),
      field("max_agents", &BudgetLimits::max_agents),
  });
  return record;
}

// The counters as read at one moment (each read on its own, not as one
// atomic unit).
struct BudgetSnapshot {
  BudgetLimits limits;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  // Input plus output, saturating.
  std::uint64_t total_tokens = 0;
  // The micro-dollar counter in dollars.
  double cost_usd = 0.0;
  std::uint32_t agents_started = 0;
  // A spending limit is reached.
  bool exhausted = false;
};

// The reasons `spend_exhaustion` gives, in the order it tests them: what was
// used, then the limit. The cost is the counter in dollars, the limit as
// given, each with four decimals.
inline constexpr std::string_view kInputTokensReached = "input tokens {} >= limit {}";
inline constexpr std::string_view kOutputTokensReached = "output tokens {} >= limit {}";
inline constexpr std::string_view kTotalTokensReached = "total tokens {} >= limit {}";
inline constexpr std::string_view kCostReached = "cost ${:.4f} >= limit ${:.4f}";

enum class BudgetErrc {
  // The agent cap is reached: agents started, then the cap.
  agent_cap,
  // A spending limit is reached: its reason.
  exhausted,
};

constexpr std::string_view error_format(BudgetErrc e) {
  switch (e) {
    case BudgetErrc::agent_cap: return "coordination budget agent cap reached: {} of {} agents already started";
    case BudgetErrc::exhausted: return "coordination budget exhausted: {}";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(BudgetErrc) { return halyn_core::FailureClass::resource_exhausted; }

// A refusal to admit an agent, with what its kind knows besides the text.
struct BudgetError : halyn_core::Error<BudgetErrc> {
  // agent_cap: the cap, and the count of started agents seen when refusing.
  std::uint32_t cap = 0;
  std::uint32_t started = 0;
  // exhausted: the reason, and the counters right after it was found.
  std::string reason;
  BudgetSnapshot snapshot;

  BudgetError() = default;
  static BudgetError agent_cap(std::uint32_t cap, std::uint32_t started);
  static BudgetError exhausted(std::string reason, BudgetSnapshot snapshot);
};

// Dollars in whole micro-dollars: a finite amount above zero times 1,000,000,
// rounded half away from zero and saturating; anything else (zero, negative,
// infinite, NaN) is 0.
std::uint64_t micro_dollars(double dollars);

class CoordinationBudget {
 public:
  // Zero counters under `limits`.
  explicit CoordinationBudget(BudgetLimits limits = {});
  CoordinationBudget(const CoordinationBudget&) = delete;
  CoordinationBudget& operator=(const CoordinationBudget&) = delete;

  const BudgetLimits& limits() const { return limits_; }

  // The first spending limit reached, tested in the order of the reason
  // texts above (every test is "at or above", so a limit of 0 is reached
  // before anything is spent); none when no limit is reached.
  std::optional<std::string> spend_exhaustion() const;
  BudgetSnapshot snapshot() const;

  // Admits one more agent: refused with `exhausted` when a spending limit is
  // reached (tested first, so a run out of budget and at its cap reports the
  // exhaustion), else with `agent_cap` when the cap is reached. A refused
  // agent is not counted.
  halyn_core::Result<void, BudgetError> try_begin_agent();

  // Adds what one finished agent spent: its token counts as they are, its
  // cost through `micro_dollars`. Agents started are counted at admission
  // only.
  void charge(const TokenAccounting& tokens);

  std::uint64_t input_tokens() const { return input_tokens_.load(std::memory_order_relaxed); }
  std::uint64_t output_tokens() const { return output_tokens_.load(std::memory_order_relaxed); }
  std::uint64_t cost_micros() const { return cost_micros_.load(std::memory_order_relaxed); }
  std::uint32_t agents_started() const { return agents_started_.load(std::memory_order_relaxed); }

 private:
  const BudgetLimits limits_;
  std::atomic<std::uint64_t> input_tokens_{0};
  std::atomic<std::uint64_t> output_tokens_{0};
  std::atomic<std::uint64_t> cost_micros_{0};
  std::atomic<std::uint32_t> agents_started_{0};
};

// The output reported for agent `name` that `error` kept from running: an
// empty answer, zero counts, `error` set to the refusal's text, no tokens,
// and a give-up outcome whose second evidence entry, a stop reason, carries
// {"budget_skipped":true}.
AgentOutput budget_skipped_output(std::string name, const BudgetError& error);

}  // namespace halyn_multi
