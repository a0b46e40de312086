#include "halyn/memgine/engine/memory_engine.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "halyn/core/json.hpp"
#include "halyn/core/log.hpp"
#include "halyn/memgine/graph/text_analysis.hpp"

namespace halyn_memgine {

namespace log = halyn_core::log;
using halyn_core::json::Json;
using graph::EdgeKind;
using graph::MemKind;

namespace engine_state {

constexpr std::string_view kTarget = "halyn_memgine::engine";

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

Json text_list(const std::vector<std::string>& texts) {
  Json out = Json::array();
  for (const auto& text : texts) out.push_back(text);
  return out;
}

}  // namespace engine_state

std::string_view context_mode_name(ContextMode mode) { return mode == ContextMode::fast ? "Fast" : "Full"; }

MemgineConfig example_config() {
  MemgineConfig c;
  c.token_budget = 4000;
  c.response_reserve_tokens = 1000;
  c.window_fraction = 0.25;
  c.fact_ratio = 0.6;
  c.conversation_ratio = 0.3;
  c.environment_limit = 5;
  c.skill_limit = 5;
  c.code_token_divisor = 3.0;
  c.structured_token_divisor = 2.0;
  c.utility_weight = 0.1;
  c.utility_exploration = 1.0;
  c.skill_success_threshold = 0.5;
  c.skill_min_trials = 3;
  c.skill_wilson_z = 1.96;
  c.skill_carry_weight = 0.5;
  c.compaction_trigger_ratio = 0.8;
  c.summary_promotion_ratio = 1.5;
  c.keep_recent_turns = 6;
  c.max_cluster_size = 8;
  return c;
}

MemoryEngine::MemoryEngine(MemgineConfig config, std::shared_ptr<InferenceHandle> inference,
                           const halyn_core::WallClock& clock)
    : config_(config), inference_(std::move(inference)), clock_(&clock) {}

halyn_core::DateTime MemoryEngine::now() const {
  return halyn_core::DateTime::now_on(*clock_);
}

NodeIndex MemoryEngine::ingest_fact(FactInput fact) {
  using engine_state::optional_text;
  log::Span span = log::Span::open(log::Level::info, engine_state::kTarget, "memgine.ingest_fact",
                                   {"_source_type", "authority", "ts", "scope", "supersedes", "depends_on",
                                    "is_constraint", "fact_id", "key"});
  span.record("_source_type", fact.source_type);
  span.record("authority", fact.authority);
  span.record("ts", fact.ts.to_string());
  span.record("scope", fact.scope);
  span.record("supersedes", optional_text(fact.supersedes));
  span.record("depends_on", engine_state::text_list(fact.depends_on));
  span.record("is_constraint", fact.is_constraint);
  span.record("fact_id", fact.fact_id);
  span.record("key", fact.key);

  const std::uint64_t count = ++fact_id_counts_[fact.fact_id];
  std::string stored_id = count == 1 ? fact.fact_id : fmt::format("{}-{}", fact.fact_id, count);

  MemNode node;
  node.key = fact.key;
  node.content_type = graph::detect_content_type(fact.content);
  node.content = std::move(fact.content);
  node.scope = std::move(fact.scope);
  node.authority = std::move(fact.authority);
  node.ts = fact.ts;
  node.is_constraint = fact.is_constraint;
  node.fact_id = stored_id;
  node.kind = MemKind::fact;
  node.layer = 2;
  const NodeIndex added = graph_.insert(std::move(node));
  queue_embedding(added);

  for (const auto& dependency : fact.depends_on) {
    if (auto target = graph_.get_by_fact_id(dependency)) graph_.add_edge(added, target->index, EdgeKind::depends_on, 1.0f);
  }
  // The key index lists the key's nodes in insertion order, as the fact
  // layer list does; only live layer-2 facts count.
  std::vector<NodeIndex> same_key;
  for (const NodeIndex other : graph_.nodes_with_key(fact.key)) {
    const MemNode* n = graph_.node(other);
    if (other != added && n && n->kind == MemKind::fact && n->layer == 2) same_key.push_back(other);
  }
  for (const NodeIndex other : same_key) graph_.add_edge(added, other, EdgeKind::related, 0.5f);

  if (fact.supersedes) {
    std::optional<std::string> old_id;
    if (graph_.get_by_fact_id(*fact.supersedes)) {
      old_id = *fact.supersedes;
    } else {
      // The new fact itself is left out of the key lookup: a fact naming a
      // key only it has would otherwise supersede itself.
      for (const NodeIndex other : graph_.nodes_with_key(*fact.supersedes)) {
        const MemNode* n = graph_.node(other);
        if (other == added || !n || n->kind != MemKind::fact || n->layer != 2) continue;
        old_id = n->fact_id;
        break;
      }
    }
    if (old_id) {
      for (const NodeIndex touched : graph_.supersede(added, *old_id)) {
        const MemNode* n = graph_.node(touched);
        if (n && n->fact_id && *n->fact_id != stored_id) invalidated_.insert(*n->fact_id);
      }
    }
  }
  return added;
}

std::vector<std::string> MemoryEngine::orphan_invalidations(const std::unordered_set<NodeIndex>& shown) const {
  struct Entry {
    const std::string* fact_id;
    std::optional<NodeRef> ref;
    halyn_core::DateTime ts;
  };
  const halyn_core::DateTime at = now();
  std::vector<Entry> entries;
  for (const auto& fact_id : invalidated_) {
    auto ref = graph_.get_by_fact_id(fact_id);
    entries.push_back({&fact_id, ref, ref && ref->node->ts ? *ref->node->ts : (ref ? halyn_core::DateTime() : at)});
  }
  // `invalidated_` iterates in byte order, so a stable sort by time keeps
  // equal times in fact id order.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.ts > b.ts; });
  std::vector<std::string> lines;
  for (const auto& entry : entries) {
    if (!entry.ref || shown.contains(entry.ref->index)) continue;
    lines.push_back(fmt::format("\u26a0\ufe0f OUTDATED [{}]: {} \u2014 may no longer be accurate", *entry.fact_id,
                                entry.ref->node->content));
  }
  return lines;
}

BufferKey MemoryEngine::buffer_key(const std::optional<std::string>& domain, const std::optional<std::string>& tenant) {
  BufferKey key;
  key.domain = domain ? *domain : "global";
  if (tenant && !tenant->empty()) key.tenant = *tenant;
  return key;
}

void MemoryEngine::queue_embedding(NodeIndex node) {
  if (inference_ && graph_.node(node)) pending_embeddings_.push_back(slot_of(node));
}

MemoryEngine::EmbeddingBatch MemoryEngine::take_embedding_batch() {
  std::vector<SlotRef> taken = std::exchange(pending_embeddings_, {});
  EmbeddingBatch batch;
  if (!inference_) return batch;
  for (const SlotRef ref : taken) {
    if (!is_current(ref) || embedding(ref.index)) continue;
    const MemNode& n = *graph_.node(ref.index);
    batch.nodes.push_back(ref);
    batch.request.texts.push_back(fmt::format("{}: {}", n.key, n.content));
  }
  return batch;
}

std::uint64_t MemoryEngine::store_embeddings(
    const std::vector<SlotRef>& sent,
    halyn_core::Result<std::vector<Embedding>, halyn_inference::InferenceError> answer) {
  if (!answer) {
    pending_embeddings_.insert(pending_embeddings_.end(), sent.begin(), sent.end());
    log::warn(engine_state::kTarget, "embed_pending failed, nodes re-queued",
              {{"error", answer.error().message}, {"nodes_requeued", static_cast<std::uint64_t>(sent.size())}});
    return 0;
  }
  // A node removed while the model worked gets nothing: its slot may hold
  // another node by now.
  std::uint64_t stored = 0;
  const std::size_t pairs = std::min(sent.size(), answer->size());
  for (std::size_t i = 0; i < pairs; ++i) {
    if (!is_current(sent[i])) continue;
    embeddings_[sent[i].index] = {sent[i].generation, std::move((*answer)[i])};
    ++stored;
  }
  return stored;
}

boost::asio::awaitable<std::uint64_t> MemoryEngine::flush_embeddings(StateHold& hold) {
  EmbeddingBatch batch = take_embedding_batch();
  if (batch.nodes.empty()) co_return 0;
  auto answer = co_await unlocked(hold, inference_->embed(std::move(batch.request)));
  co_return store_embeddings(batch.nodes, std::move(answer));
}

boost::asio::awaitable<std::uint64_t> MemoryEngine::embed_pending() {
  StateHold hold(co_await state_.lock());
  co_return co_await flush_embeddings(hold);
}

const Embedding* MemoryEngine::embedding(NodeIndex node) const {
  auto it = embeddings_.find(node);
  if (it == embeddings_.end() || !graph_.node(node) || it->second.generation != slot_of(node).generation) return nullptr;
  return &it->second.vector;
}

double MemoryEngine::embedding_coverage() const {
  std::size_t current = 0;
  for (const auto& [index, stored] : embeddings_) current += embedding(index) != nullptr;
  const std::size_t facts = graph_.valid_facts().size();
  return static_cast<double>(current) / static_cast<double>(std::max<std::size_t>(facts, 1));
}

std::vector<NodeIndex> MemoryEngine::pending_embeddings() const {
  std::vector<NodeIndex> out;
  for (const SlotRef ref : pending_embeddings_) out.push_back(ref.index);
  return out;
}

bool MemoryEngine::was_surfaced(NodeIndex node) const {
  auto it = surfaced_.find(node);
  return it != surfaced_.end() && graph_.node(node) && it->second == slot_of(node).generation;
}

}  // namespace halyn_memgine
