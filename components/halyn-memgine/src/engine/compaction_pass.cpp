// The conversation compaction pass of the memory engine.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <unordered_map>
#include <utility>

#include "halyn/core/json.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/saturating.hpp"
#include "halyn/memgine/engine/memory_engine.hpp"

namespace halyn_memgine {

namespace compaction_pass {

namespace log = halyn_core::log;
using compaction::CompactionResult;
using compaction::ConversationCompactionReport;
using graph::MemKind;

constexpr std::string_view kEvents = "memgine.compaction";
constexpr float kRedundancyThreshold = 0.85f;
constexpr float kClusterThreshold = 0.65f;
constexpr float kLowImportance = 0.3f;
constexpr double kTrimSaving = 0.2;

std::int64_t whole_seconds(halyn_core::DateTime at) {
  return std::chrono::floor<std::chrono::seconds>(at.time_point()).time_since_epoch().count();
}

halyn_inference::tasks::generate::GenerateRequest compaction_request(std::string prompt) {
  halyn_inference::tasks::generate::GenerateRequest request;
  request.prompt = std::move(prompt);
  request.params.temperature = 0.2;
  request.params.max_tokens = 1024;
  return request;
}

void warn_refused(std::string_view message, std::span<const compaction::UngroundedFact> refused) {
  for (const auto& r : refused) {
    halyn_core::json::Json missing = halyn_core::json::Json::array();
    for (const auto& term : r.missing) missing.push_back(term);
    log::warn(kEvents, message, {{"fact", r.fact}, {"missing", std::move(missing)}});
  }
}

}  // namespace compaction_pass

std::uint64_t MemoryEngine::conversation_tokens() const {
  std::uint64_t tokens = 0;
  for (const auto& ref : graph_.nodes_by_layer(3)) {
    if (graph::is_conversation(ref.node->kind)) tokens = halyn_core::saturating::add(tokens, ref.node->token_estimate());
  }
  return tokens;
}

void MemoryEngine::add_speculative_summary(SpeculativeSummary summary) {
  StoredSpeculativeSummary stored{{}, std::move(summary.summary), std::move(summary.key_facts)};
  for (const NodeIndex node : summary.nodes) stored.nodes.push_back(slot_of(node));
  speculative_summaries_.push_back(std::move(stored));
}

std::optional<SpeculativeSummary> MemoryEngine::take_speculative_summary(std::span<const NodeIndex> cluster) {
  if (cluster.empty()) return std::nullopt;
  for (auto it = speculative_summaries_.begin(); it != speculative_summaries_.end(); ++it) {
    std::size_t k = 0;
    for (const SlotRef ref : it->nodes) {
      // A node counts only while its slot still holds the occupant it was
      // taken for.
      k += is_current(ref) && std::find(cluster.begin(), cluster.end(), ref.index) != cluster.end();
    }
    if (k == 0 || k < it->nodes.size() / 2) continue;
    SpeculativeSummary taken{{}, std::move(it->summary), std::move(it->key_facts)};
    for (const SlotRef ref : it->nodes) taken.nodes.push_back(ref.index);
    speculative_summaries_.erase(it);
    return taken;
  }
  return std::nullopt;
}

std::uint64_t MemoryEngine::mint_facts(std::span<const std::string> facts,
                                        std::span<const compaction::UngroundedFact> refused,
                                        std::string_view id_prefix, std::int64_t id_second,
                                        halyn_core::DateTime at) {
  std::set<std::string_view> refused_texts;
  for (const auto& r : refused) refused_texts.insert(r.fact);
  std::uint64_t stored = 0;
  for (const auto& text : facts) {
    if (refused_texts.contains(text)) continue;
    FactInput fact;
    fact.fact_id = fmt::format("{}:{}:{}", id_prefix, id_second, stored);
    fact.key = "conversation_extract";
    fact.content = text;
    fact.source_type = "compaction";
    fact.authority = "derived";
    fact.ts = at;
    fact.scope = "global";
    ingest_fact(std::move(fact));
    ++stored;
  }
  return stored;
}

boost::asio::awaitable<compaction::ConversationCompactionReport> MemoryEngine::compact_conversation() {
  auto turn = co_await pass_turn_.lock();
  co_return co_await compaction_pass();
}

// What one compaction pass's steps share: the state lock it holds, the
// budget it measures against, its report, and the turns it has chosen so far.
struct MemoryEngine::CompactionRun {
  struct Scored {
    SlotRef slot;
    float importance;
  };

  // Let go only for the model calls.
  StateHold hold;
  std::uint64_t budget = 0;
  compaction::ConversationCompactionReport report;
  // The conversation's share of the budget when the pass began.
  double start_ratio = 0;
  // The conversation's turns, oldest first.
  std::vector<SlotRef> old_turns;
  // The old turns beyond the kept recent ones that no fact covers, and the
  // ones a fact covers.
  std::vector<Scored> scored;
  std::vector<NodeIndex> dropped;
  // The turns to summarise, with the generation each was chosen at.
  std::vector<SlotRef> low;
  std::unordered_map<NodeIndex, std::uint32_t> chosen;

  double ratio_of(std::uint64_t tokens) const { return static_cast<double>(tokens) / static_cast<double>(budget); }
};

// Every step runs under the state lock except the model calls, for which it
// is let go (`unlocked`). Whatever is kept across one is a copy or a slot
// reference checked before use, since the graph may change meanwhile: only
// this pass removes conversation nodes, but other tasks insert nodes, and a
// host may remove them.
//
// The pass's steps, in order: measure the conversation against its budget
// and stop below the trigger; embed the old turns that have no vector; drop
// the turns a fact covers, which ends the pass when that trimmed enough;
// choose the turns to summarise; summarise them cluster by cluster and
// remove them; embed what is queued; promote the summaries when the pass
// began far enough over; measure again.
boost::asio::awaitable<compaction::ConversationCompactionReport> MemoryEngine::compaction_pass() {
  CompactionRun run;
  run.budget = halyn_core::saturating::truncate_to_u64(config_.conversation_ratio *
                                                       static_cast<double>(config_.token_budget));
  if (run.budget == 0) co_return std::move(run.report);

  run.hold.emplace(co_await state_.lock());
  run.report.tokens_before = conversation_tokens();
  run.start_ratio = run.ratio_of(run.report.tokens_before);
  if (run.start_ratio < config_.compaction_trigger_ratio) {
    run.report.tokens_after = run.report.tokens_before;
    co_return std::move(run.report);
  }
  run.old_turns = turns_oldest_first();
  if (inference_) co_await embed_old_turns(run);
  score_old_turns(run);
  if (drop_covered_turns(run)) co_return std::move(run.report);
  choose_turns_to_summarize(run);
  if (!run.low.empty()) co_await summarize_chosen_turns(run);

  if (inference_) co_await flush_embeddings(run.hold);
  if (run.start_ratio >= config_.summary_promotion_ratio) co_await promote_summaries(run.report, run.hold);

  run.report.tokens_after = conversation_tokens();
  run.report.emit_telemetry("semantic");
  co_return std::move(run.report);
}

std::vector<MemoryEngine::SlotRef> MemoryEngine::turns_oldest_first() const {
  using namespace compaction_pass;
  struct Entry {
    SlotRef slot;
    std::optional<halyn_core::DateTime> ts;
    MemKind kind;
  };
  std::vector<Entry> conversation;
  for (const auto& ref : graph_.nodes_by_layer(3)) {
    if (graph::is_conversation(ref.node->kind)) conversation.push_back({slot_of(ref.index), ref.node->ts, ref.node->kind});
  }
  std::stable_sort(conversation.begin(), conversation.end(), [](const Entry& a, const Entry& b) { return a.ts < b.ts; });
  std::vector<SlotRef> old_turns;
  for (const Entry& e : conversation) {
    if (e.kind == MemKind::turn) old_turns.push_back(e.slot);
  }
  return old_turns;
}

boost::asio::awaitable<void> MemoryEngine::embed_old_turns(CompactionRun& run) {
  bool queued = false;
  for (const SlotRef turn : run.old_turns) {
    if (embedding(turn.index)) continue;
    pending_embeddings_.push_back(turn);
    queued = true;
  }
  // Taken in the same hold as the queueing, so no other flush sends
  // these turns while this pass waits for their vectors.
  if (queued) co_await flush_embeddings(run.hold);
  std::erase_if(run.old_turns, [this](SlotRef turn) { return !is_current(turn); });
}

// Redundancy: old turns beyond the kept recent ones that a fact covers.
void MemoryEngine::score_old_turns(CompactionRun& run) {
  using namespace compaction_pass;
  std::vector<compaction::FactView> facts;
  for (const auto& ref : graph_.valid_facts()) {
    const Embedding* vector = embedding(ref.index);
    facts.push_back({ref.node->content, vector ? std::span<const float>(*vector) : std::span<const float>()});
  }
  const auto& old_turns = run.old_turns;
  const std::size_t candidates =
      old_turns.size() > config_.keep_recent_turns ? old_turns.size() - config_.keep_recent_turns : 0;
  for (std::size_t i = 0; i < candidates; ++i) {
    const SlotRef turn = old_turns[i];
    const MemNode& node = *graph_.node(turn.index);
    const Embedding* vector = embedding(turn.index);
    const auto coverage = compaction::redundant_against(
        node.content, vector ? std::span<const float>(*vector) : std::span<const float>(), facts,
        kRedundancyThreshold);
    if (coverage.covered) {
      log::emit(log::Level::trace, kEvents, "dropping a turn fully covered by a fact",
                {{"covering_fact", std::string(facts[coverage.fact].content)}});
      run.dropped.push_back(turn.index);
    } else {
      run.scored.push_back(
          {turn, compaction::content_importance(node.content) + compaction::graph_importance(turn.index, graph_)});
    }
  }
}

bool MemoryEngine::drop_covered_turns(CompactionRun& run) {
  using namespace compaction_pass;
  if (run.dropped.empty()) return false;
  auto& report = run.report;
  report.redundant_dropped = run.dropped.size();
  graph_.remove_conversation_nodes(run.dropped);
  const std::uint64_t after = conversation_tokens();
  const double saved = static_cast<double>(halyn_core::saturating::sub(report.tokens_before, after)) /
                       static_cast<double>(std::max<std::uint64_t>(report.tokens_before, 1));
  if (run.ratio_of(after) < config_.compaction_trigger_ratio && saved >= kTrimSaving) {
    report.tokens_after = after;
    report.emit_telemetry("trim");
    return true;
  }
  return false;
}

// Selection: the low-importance turns, or, still over the trigger after a
// drop, the less important half.
void MemoryEngine::choose_turns_to_summarize(CompactionRun& run) {
  using namespace compaction_pass;
  auto& scored = run.scored;
  for (const CompactionRun::Scored& s : scored) {
    if (s.importance < kLowImportance) run.low.push_back(s.slot);
  }
  if (run.low.empty() && !run.dropped.empty() &&
      run.ratio_of(conversation_tokens()) >= config_.compaction_trigger_ratio) {
    std::stable_sort(scored.begin(), scored.end(), [](const CompactionRun::Scored& a, const CompactionRun::Scored& b) {
      return a.importance < b.importance;
    });
    for (std::size_t i = 0; i < scored.size() / 2; ++i) run.low.push_back(scored[i].slot);
  }
}

boost::asio::awaitable<void> MemoryEngine::summarize_chosen_turns(CompactionRun& run) {
  using namespace compaction_pass;
  std::vector<compaction::ClusterItem> items;
  for (const SlotRef turn : run.low) {
    const Embedding* vector = embedding(turn.index);
    items.push_back({turn.index, vector ? std::span<const float>(*vector) : std::span<const float>()});
  }
  const auto clusters = compaction::cluster_by_topic(items, config_.max_cluster_size, kClusterThreshold);
  std::erase_if(speculative_summaries_, [this](const StoredSpeculativeSummary& s) {
    return std::none_of(s.nodes.begin(), s.nodes.end(), [this](SlotRef ref) { return is_current(ref); });
  });
  for (const SlotRef turn : run.low) run.chosen.emplace(turn.index, turn.generation);
  for (const auto& cluster : clusters) co_await summarize_cluster(run, cluster);
  std::vector<NodeIndex> removed;
  for (const SlotRef turn : run.low) {
    if (is_current(turn)) removed.push_back(turn.index);
  }
  graph_.remove_conversation_nodes(removed);
}

// The members whose slots still hold the turns they were chosen for.
std::vector<const MemNode*> MemoryEngine::live_members(const CompactionRun& run,
                                                        const std::vector<NodeIndex>& cluster) const {
  std::vector<const MemNode*> nodes;
  for (const NodeIndex member : cluster) {
    auto it = run.chosen.find(member);
    if (it != run.chosen.end() && is_current({member, it->second})) nodes.push_back(graph_.node(member));
  }
  return nodes;
}

boost::asio::awaitable<void> MemoryEngine::summarize_cluster(CompactionRun& run, const std::vector<NodeIndex>& cluster) {
  using namespace compaction_pass;
  auto& report = run.report;
  auto speculative = take_speculative_summary(cluster);
  std::vector<const MemNode*> nodes = live_members(run, cluster);
  if (nodes.empty()) co_return;
  std::vector<std::string> sources;
  for (const MemNode* n : nodes) sources.push_back(n->content);
  const halyn_core::DateTime at = now();
  const halyn_core::DateTime ts = nodes.front()->ts.value_or(at);
  CompactionResult result;
  if (speculative) {
    result = {std::move(speculative->summary), std::move(speculative->key_facts)};
  } else if (!inference_) {
    result = compaction::heuristic_summarize(nodes);
  } else {
    auto reply = co_await unlocked(
        run.hold, inference_->generate(compaction_request(compaction::summarize_conversation_prompt(nodes))));
    // The turns the model read, as they are now: a turn removed
    // meanwhile is summarised by no one.
    nodes = live_members(run, cluster);
    if (nodes.empty()) co_return;
    result = reply ? compaction::parse_compaction_result(*reply) : compaction::heuristic_summarize(nodes);
  }
  // A cluster's turns are removed below whatever happens, so a blank
  // answer must not leave them without a summary.
  if (result.summary.empty()) result = compaction::heuristic_summarize(nodes);
  if (!result.summary.empty()) {
    MemNode summary;
    summary.key = "summary";
    summary.content = result.summary;
    summary.scope = "global";
    summary.authority = "derived";
    summary.ts = ts;
    summary.kind = MemKind::summary;
    summary.content_type = graph::ContentType::prose;
    summary.layer = 3;
    queue_embedding(graph_.insert(std::move(summary)));
    ++report.summaries_created;
  }
  const auto refused = compaction::ungrounded_facts(result.key_facts, sources);
  warn_refused("refusing to mint a durable fact that the summarized turns do not support", refused);
  report.facts_rejected_ungrounded += refused.size();
  report.facts_extracted += mint_facts(result.key_facts, refused, "compacted:conv", whole_seconds(ts), at);
  report.turns_summarized += cluster.size();
}

boost::asio::awaitable<void> MemoryEngine::promote_summaries(compaction::ConversationCompactionReport& report,
                                                              StateHold& hold) {
  using namespace compaction_pass;
  std::vector<SlotRef> summaries;
  std::vector<std::string> contents;
  for (const auto& ref : graph_.nodes_by_layer(3)) {
    if (ref.node->kind != MemKind::summary) continue;
    summaries.push_back(slot_of(ref.index));
    contents.push_back(ref.node->content);
  }
  if (summaries.empty()) co_return;
  const auto heuristic_facts = [&contents] {
    std::vector<std::string> facts;
    for (const auto& content : contents) {
      for (auto& fact : compaction::heuristic_extract_facts(content)) facts.push_back(std::move(fact));
    }
    return facts;
  };
  std::vector<std::string> facts;
  if (inference_) {
    auto reply =
        co_await unlocked(hold, inference_->generate(compaction_request(compaction::extract_key_facts_prompt(contents))));
    facts = reply ? compaction::parse_compaction_result(*reply).key_facts : heuristic_facts();
  } else {
    facts = heuristic_facts();
  }
  const auto refused = compaction::ungrounded_facts(facts, contents);
  warn_refused("refusing to mint a durable fact the summaries do not support", refused);
  report.facts_rejected_ungrounded += refused.size();
  const halyn_core::DateTime at = now();
  report.facts_extracted += mint_facts(facts, refused, "compacted:summary", whole_seconds(at), at);
  std::vector<NodeIndex> promoted;
  for (const SlotRef summary : summaries) {
    if (is_current(summary)) promoted.push_back(summary.index);
  }
  report.summaries_promoted = promoted.size();
  graph_.remove_conversation_nodes(promoted);
}

}  // namespace halyn_memgine
