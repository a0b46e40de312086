// The conversation compaction pass of the memory engine.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>

#include "halyn/core/json.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/saturating.hpp"
#include "halyn/memgine/engine/memgine_engine.hpp"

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

std::uint64_t MemgineEngine::conversation_tokens() const {
  std::uint64_t tokens = 0;
  for (const auto& ref : graph_.nodes_by_layer(3)) {
    if (graph::is_conversation(ref.node->kind)) tokens = halyn_core::saturating::add(tokens, ref.node->token_estimate());
  }
  return tokens;
}

void MemgineEngine::add_speculative_summary(SpeculativeSummary summary) {
  StoredSpeculativeSummary stored{{}, std::move(summary.summary), std::move(summary.key_facts)};
  for (const NodeIndex node : summary.nodes) stored.nodes.push_back(slot_of(node));
  speculative_summaries_.push_back(std::move(stored));
}

std::optional<SpeculativeSummary> MemgineEngine::take_speculative_summary(std::span<const NodeIndex> cluster) {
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

boost::asio::awaitable<compaction::CompactionResult> MemgineEngine::summarize_cluster(
    std::span<const MemNode* const> nodes) {
  auto reply = co_await inference_->generate(
      compaction_pass::compaction_request(compaction::summarize_conversation_prompt(nodes)));
  if (!reply) co_return compaction::heuristic_summarize(nodes);
  co_return compaction::parse_compaction_result(*reply);
}

std::uint64_t MemgineEngine::mint_facts(std::span<const std::string> facts,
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

boost::asio::awaitable<compaction::ConversationCompactionReport> MemgineEngine::compact_conversation() {
  using namespace compaction_pass;
  ConversationCompactionReport report;
  const std::uint64_t budget = halyn_core::saturating::truncate_to_u64(
      config_.conversation_ratio * static_cast<double>(config_.token_budget));
  if (budget == 0) co_return report;
  const auto ratio_of = [budget](std::uint64_t tokens) {
    return static_cast<double>(tokens) / static_cast<double>(budget);
  };

  struct Entry {
    NodeIndex index;
    std::optional<halyn_core::DateTime> ts;
    MemKind kind;
  };
  std::vector<Entry> conversation;
  for (const auto& ref : graph_.nodes_by_layer(3)) {
    if (graph::is_conversation(ref.node->kind)) conversation.push_back({ref.index, ref.node->ts, ref.node->kind});
  }
  std::stable_sort(conversation.begin(), conversation.end(), [](const Entry& a, const Entry& b) { return a.ts < b.ts; });
  report.tokens_before = conversation_tokens();
  const double start_ratio = ratio_of(report.tokens_before);
  if (start_ratio < config_.compaction_trigger_ratio) {
    report.tokens_after = report.tokens_before;
    co_return report;
  }

  std::vector<NodeIndex> old_turns;
  for (const Entry& e : conversation) {
    if (e.kind == MemKind::turn) old_turns.push_back(e.index);
  }
  if (inference_) {
    bool queued = false;
    for (const NodeIndex turn : old_turns) {
      if (embedding(turn)) continue;
      pending_embeddings_.push_back(slot_of(turn));
      queued = true;
    }
    if (queued) co_await embed_pending();
  }

  // Redundancy: old turns beyond the kept recent ones that a fact covers.
  struct Scored {
    NodeIndex index;
    float importance;
  };
  std::vector<Scored> scored;
  std::vector<NodeIndex> dropped;
  {
    std::vector<compaction::FactView> facts;
    for (const auto& ref : graph_.valid_facts()) {
      const Embedding* vector = embedding(ref.index);
      facts.push_back({ref.node->content, vector ? std::span<const float>(*vector) : std::span<const float>()});
    }
    const std::size_t candidates =
        old_turns.size() > config_.keep_recent_turns ? old_turns.size() - config_.keep_recent_turns : 0;
    for (std::size_t i = 0; i < candidates; ++i) {
      const NodeIndex turn = old_turns[i];
      const MemNode& node = *graph_.node(turn);
      const Embedding* vector = embedding(turn);
      const auto coverage = compaction::redundant_against(
          node.content, vector ? std::span<const float>(*vector) : std::span<const float>(), facts,
          kRedundancyThreshold);
      if (coverage.covered) {
        log::emit(log::Level::trace, kEvents, "dropping a turn fully covered by a fact",
                  {{"covering_fact", std::string(facts[coverage.fact].content)}});
        dropped.push_back(turn);
      } else {
        scored.push_back({turn, compaction::content_importance(node.content) + compaction::graph_importance(turn, graph_)});
      }
    }
  }
  if (!dropped.empty()) {
    report.redundant_dropped = dropped.size();
    graph_.remove_conversation_nodes(dropped);
    const std::uint64_t after = conversation_tokens();
    const double saved = static_cast<double>(halyn_core::saturating::sub(report.tokens_before, after)) /
                         static_cast<double>(std::max<std::uint64_t>(report.tokens_before, 1));
    if (ratio_of(after) < config_.compaction_trigger_ratio && saved >= kTrimSaving) {
      report.tokens_after = after;
      report.emit_telemetry("trim");
      co_return report;
    }
  }

  // Selection: the low-importance turns, or, still over the trigger after a
  // drop, the less important half.
  std::vector<NodeIndex> low;
  for (const Scored& s : scored) {
    if (s.importance < kLowImportance) low.push_back(s.index);
  }
  if (low.empty() && !dropped.empty() && ratio_of(conversation_tokens()) >= config_.compaction_trigger_ratio) {
    std::stable_sort(scored.begin(), scored.end(),
                     [](const Scored& a, const Scored& b) { return a.importance < b.importance; });
    for (std::size_t i = 0; i < scored.size() / 2; ++i) low.push_back(scored[i].index);
  }

  if (!low.empty()) {
    std::vector<compaction::ClusterItem> items;
    for (const NodeIndex turn : low) {
      const Embedding* vector = embedding(turn);
      items.push_back({turn, vector ? std::span<const float>(*vector) : std::span<const float>()});
    }
    const auto clusters = compaction::cluster_by_topic(items, config_.max_cluster_size, kClusterThreshold);
    std::erase_if(speculative_summaries_, [this](const StoredSpeculativeSummary& s) {
      return std::none_of(s.nodes.begin(), s.nodes.end(), [this](SlotRef ref) { return is_current(ref); });
    });
    for (const auto& cluster : clusters) {
      auto speculative = take_speculative_summary(cluster);
      std::vector<const MemNode*> nodes;
      std::vector<std::string> sources;
      for (const NodeIndex member : cluster) {
        if (const MemNode* n = graph_.node(member)) {
          nodes.push_back(n);
          sources.push_back(n->content);
        }
      }
      if (nodes.empty()) continue;
      const halyn_core::DateTime at = now();
      CompactionResult result;
      if (speculative) {
        result = {std::move(speculative->summary), std::move(speculative->key_facts)};
      } else if (!inference_) {
        result = compaction::heuristic_summarize(nodes);
      } else {
        result = co_await summarize_cluster(nodes);
      }
      // A cluster's turns are removed below whatever happens, so a blank
      // answer must not leave them without a summary.
      if (result.summary.empty()) result = compaction::heuristic_summarize(nodes);
      const halyn_core::DateTime ts = nodes.front()->ts.value_or(at);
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
    graph_.remove_conversation_nodes(low);
  }

  if (inference_) co_await embed_pending();
  if (start_ratio >= config_.summary_promotion_ratio) co_await promote_summaries(report);

  report.tokens_after = conversation_tokens();
  report.emit_telemetry("semantic");
  co_return report;
}

boost::asio::awaitable<void> MemgineEngine::promote_summaries(compaction::ConversationCompactionReport& report) {
  using namespace compaction_pass;
  std::vector<NodeIndex> summaries;
  std::vector<std::string> contents;
  for (const auto& ref : graph_.nodes_by_layer(3)) {
    if (ref.node->kind != MemKind::summary) continue;
    summaries.push_back(ref.index);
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
    auto reply = co_await inference_->generate(compaction_request(compaction::extract_key_facts_prompt(contents)));
    facts = reply ? compaction::parse_compaction_result(*reply).key_facts : heuristic_facts();
  } else {
    facts = heuristic_facts();
  }
  const auto refused = compaction::ungrounded_facts(facts, contents);
  warn_refused("refusing to mint a durable fact the summaries do not support", refused);
  report.facts_rejected_ungrounded += refused.size();
  const halyn_core::DateTime at = now();
  report.facts_extracted += mint_facts(facts, refused, "compacted:summary", whole_seconds(at), at);
  graph_.remove_conversation_nodes(summaries);
  report.summaries_promoted = summaries.size();
}

}  // namespace halyn_memgine
