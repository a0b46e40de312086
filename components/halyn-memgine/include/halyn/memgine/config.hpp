// The memory engine's settings and its context assembly modes.
//
// The engine arrives configured from its host: no setting has a default
// worth relying on, so a host fills every member of `MemgineConfig`. The
// zero values a bare record holds are placeholders, not a configuration.
// `example_config()` is one complete, documented configuration for tests and
// benchmarks.
//
// Thread-safety: plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halyn_memgine {

// How much work a context assembly does.
enum class ContextMode : std::uint8_t {
  full = 0,  // every step and section
  fast = 1,  // no embedding flush, skills, scoring, outdated list, recalculation notes or open questions
};

// "Full" or "Fast", as trace spans record the mode.
std::string_view context_mode_name(ContextMode mode);

struct MemgineConfig {
  // Context budgets. Without a model window the total budget is
  // `token_budget`; with one it is what `window_fraction` of the window
  // beyond `response_reserve_tokens` allows, at least 2000 tokens and never
  // more than the window beyond the reserve.
  std::uint64_t token_budget = 0;
  std::uint64_t response_reserve_tokens = 0;
  double window_fraction = 0;
  // Base shares of the total budget for facts and conversation, leaned by
  // the query's class.
  double fact_ratio = 0;
  double conversation_ratio = 0;
  // Base number of environment entries, scaled by the query's class.
  std::uint64_t environment_limit = 0;
  // Skills asked for by context assembly.
  std::uint64_t skill_limit = 0;
  // A fact's token estimate is divided by these (structured content, and
  // code of any language) to give its cost against the fact budget.
  double code_token_divisor = 1;
  double structured_token_divisor = 1;
  // Weight and optimism of the usage upper bound in fact scoring.
  double utility_weight = 0;
  double utility_exploration = 0;
  // Success rate below which a skill domain asks for evolution.
  double skill_success_threshold = 0;
  // Outcomes a skill candidate needs before it stops standing in for its
  // incumbent.
  std::uint64_t skill_min_trials = 0;
  // The promotion gate compares Wilson lower bounds at this z; a promoted
  // candidate takes over this share (clamped to [0, 1]) of its incumbent's
  // outcome counts.
  double skill_wilson_z = 0;
  double skill_carry_weight = 0;
  // The model every distillation and evolution request names; none leaves
  // the choice to the model handle.
  std::optional<std::string> distill_model;
  // Conversation compaction acts once the conversation's tokens reach
  // `compaction_trigger_ratio` of its share of `token_budget`, and distils
  // every summary into facts when they reached `summary_promotion_ratio` at
  // the start of the pass. The newest `keep_recent_turns` turns are never
  // touched; at most `max_cluster_size` turns (0 acts as 1) are summarised
  // together.
  double compaction_trigger_ratio = 0;
  double summary_promotion_ratio = 0;
  std::uint64_t keep_recent_turns = 0;
  std::uint64_t max_cluster_size = 0;
};

// A complete configuration: 4000 tokens without a window, 1000 reserved
// for the reply, a quarter of the rest of a window, 60% facts and 30%
// conversation, 5 environment entries, 5 skills, code at 3 and structured
// text at 2 estimated tokens per cost unit, usage weight 0.1 with one
// standard deviation of optimism, evolution below a 50% success rate, 3
// trials per candidate judged at z 1.96 with half the incumbent's counts
// carried over, no named distillation model; compaction from 80% of the conversation's share,
// summaries promoted from 150%, the 6 newest turns kept, 8 turns a cluster.
MemgineConfig example_config();

}  // namespace halyn_memgine
