// Context eviction planning: which episodes of an agent's working context to
// drop, least valuable first, when the context outgrows its token budget.
//
// `plan_eviction` is a pure function of the episode list and the budget; it
// touches no engine. Pinned episodes and constraints are never evicted. The
// others are taken by priority (persisted observations and action results,
// then unpersisted ones, then the agent's reasoning, then user turns),
// within one priority by ascending recency and then by id bytes, until the
// total is within the budget or nothing evictable is left.
//
// Token totals are exact: the sum of any number of 64-bit counts is kept
// without wrapping, so one huge episode can never hide behind a wrapped
// total that looks within budget. The counts written into a plan stop at
// the largest 64-bit value.
//
// Thread-safety: pure functions and plain values.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "halyn/core/record.hpp"

namespace halyn_memgine {

enum class EpisodeKind : std::uint8_t { constraint, user_turn, agent_reasoning, action_result, observation };

const halyn_core::json::Enumeration<EpisodeKind>& json_enum(std::type_identity<EpisodeKind>);

// One episode of a context. Read from an object (unknown keys ignored) or
// from an array of the values in member order, trailing defaults left off.
struct ContextEpisode {
  std::string id;
  EpisodeKind kind = EpisodeKind::observation;
  std::uint64_t tokens = 0;
  bool persisted = false;  // its content is stored outside the context too
  bool pinned = false;     // must stay
  std::uint64_t recency = 0;  // within a priority, smaller goes first
};

const halyn_core::json::Record<ContextEpisode>& json_record(std::type_identity<ContextEpisode>);

struct EvictionPlan {
  std::vector<std::string> evicted;  // ids, in the order chosen
  std::uint64_t retained_tokens = 0;
  std::uint64_t pinned_tokens = 0;  // pinned episodes and constraints
  bool within_budget = true;        // retained_tokens <= budget
};

const halyn_core::json::Record<EvictionPlan>& json_record(std::type_identity<EvictionPlan>);

EvictionPlan plan_eviction(const std::vector<ContextEpisode>& episodes, std::uint64_t budget);

}  // namespace halyn_memgine
