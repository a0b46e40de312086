#include "halyn/memgine/eviction.hpp"

#include <algorithm>
#include <limits>
#include <string_view>
#include <tuple>

namespace halyn_memgine {

namespace {

// Wide enough for the sum of any list of 64-bit counts that fits in memory.
__extension__ typedef unsigned __int128 TokenTotal;

std::uint64_t clamp_to_u64(TokenTotal total) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  return total > kMax ? kMax : static_cast<std::uint64_t>(total);
}

bool never_evicted(const ContextEpisode& e) { return e.pinned || e.kind == EpisodeKind::constraint; }

int eviction_priority(const ContextEpisode& e) {
  switch (e.kind) {
    case EpisodeKind::action_result:
    case EpisodeKind::observation: return e.persisted ? 0 : 1;
    case EpisodeKind::agent_reasoning: return 2;
    case EpisodeKind::user_turn:
    case EpisodeKind::constraint: break;
  }
  return 3;
}

}  // namespace

const halyn_core::json::Enumeration<EpisodeKind>& json_enum(std::type_identity<EpisodeKind>) {
  static const halyn_core::json::Enumeration<EpisodeKind> e({{EpisodeKind::constraint, "constraint"},
                                                              {EpisodeKind::user_turn, "user_turn"},
                                                              {EpisodeKind::agent_reasoning, "agent_reasoning"},
                                                              {EpisodeKind::action_result, "action_result"},
                                                              {EpisodeKind::observation, "observation"}});
  return e;
}

const halyn_core::json::Record<ContextEpisode>& json_record(std::type_identity<ContextEpisode>) {
  using namespace halyn_core::json;
  using E = ContextEpisode;
  static const Record<E> r("ContextEpisode", {
      field("id", &E::id),
      field("kind", &E::kind),
      field("tokens", &E::tokens).or_default(),
      field("persisted", &E::persisted).or_default(),
      field("pinned", &E::pinned).or_default(),
      field("recency", &E::recency).or_default(),
  });
  return r;
}

const halyn_core::json::Record<EvictionPlan>& json_record(std::type_identity<EvictionPlan>) {
  using namespace halyn_core::json;
  using P = EvictionPlan;
  static const Record<P> r("EvictionPlan", {
      field("evicted", &P::evicted),
      field("retained_tokens", &P::retained_tokens),
      field("pinned_tokens", &P::pinned_tokens),
      field("within_budget", &P::within_budget),
  });
  return r;
}

EvictionPlan plan_eviction(const std::vector<ContextEpisode>& episodes, std::uint64_t budget) {
  struct Candidate {
    int priority;
    const ContextEpisode* episode;
  };
  TokenTotal total = 0;
  TokenTotal pinned = 0;
  std::vector<Candidate> candidates;
  for (const auto& e : episodes) {
    total += e.tokens;
    if (never_evicted(e)) {
      pinned += e.tokens;
    } else {
      candidates.push_back({eviction_priority(e), &e});
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return std::forward_as_tuple(a.priority, a.episode->recency, std::string_view(a.episode->id)) <
           std::forward_as_tuple(b.priority, b.episode->recency, std::string_view(b.episode->id));
  });
  EvictionPlan plan;
  for (const auto& c : candidates) {
    if (total <= budget) break;
    plan.evicted.push_back(c.episode->id);
    total -= c.episode->tokens;
  }
  plan.retained_tokens = clamp_to_u64(total);
  plan.pinned_tokens = clamp_to_u64(pinned);
  plan.within_budget = total <= budget;
  return plan;
}

}  // namespace halyn_memgine
