// The in-process memory engine: one memory graph of facts, conversation
// turns, summaries and skills, the side state its operations keep, and the
// assembly of a model context from all of it.
//
// The executor reaches the engine through its seam
// (halyn/engine/memgine.hpp): it builds a context before every "infer" call
// and, in later stages, consolidates and learns. Hosts that embed the engine
// write identity, turn and environment nodes through `graph()` and may call
// `assemble_context` with every option.
//
// Slot rule: the graph reuses the slot of a removed node, so everything kept
// here under a node index (vectors, queue entries, the surfaced set) carries
// the slot's generation and counts only while it matches. A node never
// inherits an earlier occupant's state: a stale vector is never used, never
// makes the queue skip the new node, and is what consolidation removes.
//
// Nothing here reports an error for missing ids, vacant nodes or empty
// input; model failures are logged as warnings and leave empty results.
//
// Thread-safety: the asynchronous operations may run from any number of
// tasks and threads at once. Each takes the engine's state lock
// (`lock_state`) only around its own reading and writing, never across a
// model call: what the call needs is copied out, the lock is let go for the
// call and taken back to apply the answer, and the answer reaches only the
// nodes whose slots still hold the occupants it was made for. So a
// `build_context` waits for no model call but its own embedding flush, and
// never for a consolidation's. Consolidation and compaction passes run one
// at a time, queued on a turn of their own that nothing else takes; what
// learning proposes meets the engine as it is when the answer comes (the
// candidate checks refuse a name still on trial). The synchronous members
// take no lock: call them where nothing else uses the engine (while
// building it, in a test) or while holding `lock_state`; the references
// they return stay valid only as long as that hold and the graph
// unchanged.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/async_mutex.hpp"
#include "halyn/core/clock.hpp"
#include "halyn/core/datetime.hpp"
#include "halyn/engine/memgine.hpp"
#include "halyn/memgine/compaction/compaction.hpp"
#include "halyn/memgine/config.hpp"
#include "halyn/memgine/distill.hpp"
#include "halyn/memgine/graph/memory_graph.hpp"
#include "halyn/memgine/graph/skill_record.hpp"
#include "halyn/memgine/inference_handle.hpp"

namespace halyn_memgine {

using graph::MemNode;
using graph::MemoryGraph;
using graph::NodeIndex;
using graph::NodeRef;

// A fact as a caller states it.
struct FactInput {
  std::string fact_id;  // made unique on storing: "x", "x-2", "x-3", ...
  std::string key;
  std::string content;
  std::string source_type;  // traced, stored nowhere
  std::string authority;
  halyn_core::DateTime ts;
  std::string scope;
  std::optional<std::string> supersedes;  // a fact id, else the key of an older fact
  std::vector<std::string> depends_on;    // fact ids
  bool is_constraint = false;
};

// A skill as a caller states it; the rest of its record starts fresh
// (version 1, active, no tenant, no outcomes).
struct SkillInput {
  std::string name;
  std::string code;
  std::string platform;
  std::string description;
  graph::SkillTrigger trigger;
  graph::SkillScope scope;
  std::string when_to_apply;
  std::optional<std::string> supersedes;  // a skill name
  std::vector<std::string> depends_on;    // fact ids
  std::vector<std::string> related;       // fact ids
};

// The tenant filter of a skill search: none lets every skill through; a
// filter holding no tenant (or an empty one) lets only tenant-less skills
// through; one holding a tenant, only that tenant's.
using SkillTenantFilter = std::optional<std::optional<std::string>>;

struct ScoredSkill {
  graph::SkillMeta skill;
  double score = 0;
};

struct ScoredFact {
  NodeIndex index = 0;
  const MemNode* node = nullptr;
  float score = 0;
};

// The key of per-(tenant, domain) bookkeeping.
struct BufferKey {
  std::optional<std::string> tenant;  // none for an absent or empty tenant
  std::string domain;                 // "global" when none is given
  friend auto operator<=>(const BufferKey&, const BufferKey&) = default;
};

// The memory of one rejected candidate: the skill it tried to become, its
// description, and `skill_fingerprint(target, description, code)`.
struct RejectedEdit {
  std::string target;
  std::string description;
  std::uint64_t fingerprint = 0;
  friend bool operator==(const RejectedEdit&, const RejectedEdit&) = default;
};

// The run outcomes of one (tenant, domain) since it was last evolved.
// Nothing in the engine counts them; evolution resets them.
struct DomainStats {
  std::uint64_t successes = 0;
  std::uint64_t failures = 0;
  std::optional<halyn_core::DateTime> last_evolved;
};

// What one promotion gate pass decided, candidate names in judging order.
struct GateDecisions {
  std::vector<std::string> promoted;
  std::vector<std::string> rejected;
};

// The Wilson lower bound of `successes` in `outcomes` at `z`; 0 without
// outcomes.
double wilson_lower_bound(std::uint64_t successes, std::uint64_t outcomes, double z);

struct ConversationTurns {
  std::vector<NodeRef> turns;      // oldest first
  std::vector<NodeRef> summaries;  // oldest first
};

struct ContextRequest {
  std::string query;
  std::optional<std::uint64_t> model_context_window;  // none or 0: `token_budget`
  ContextMode mode = ContextMode::full;
  std::optional<std::string> tenant_filter;  // none: only tenant-less facts and skills
  bool exclude_surfaced = false;
};

struct AssembledContext {
  std::string text;
  // Bytes of `text` taken by the identity and constraint sections, which
  // change only when those nodes do.
  std::uint64_t stable_prefix_len = 0;
};

// A summary prepared ahead of compaction for the conversation nodes it
// covers. The engine keeps each node with the generation of its slot, so a
// node removed meanwhile never counts as covered again.
struct SpeculativeSummary {
  std::vector<NodeIndex> nodes;
  std::string summary;
  std::vector<std::string> key_facts;
};

class MemoryEngine final : public halyn_engine::executor::MemgineEngine {
 public:
  // `inference` may be null: then nothing is embedded. `clock` must outlive
  // the engine.
  MemoryEngine(MemgineConfig config, std::shared_ptr<InferenceHandle> inference,
               const halyn_core::WallClock& clock = halyn_core::system_clock_source());

  const MemgineConfig& config() const { return config_; }
  // The hold a host takes around its own use of the synchronous members
  // while the engine's operations may be under way. Never hold it across a
  // wait for anything else, an operation of this engine included.
  boost::asio::awaitable<halyn_core::AsyncMutex::Guard> lock_state() { return state_.lock(); }
  MemoryGraph& graph() { return graph_; }
  const MemoryGraph& graph() const { return graph_; }

  // Facts.

  // Stores the fact under its unique id, links it (`DependsOn` 1.0 to each
  // known dependency, `Related` 0.5 to every other fact of its key), queues
  // it for embedding and applies its supersession. A `supersedes` text that
  // is no fact id names the oldest other fact of that key; the new fact
  // never supersedes itself. Ids of the superseded fact's dependants that
  // still exist go to `invalidated()`.
  NodeIndex ingest_fact(FactInput fact);
  const std::set<std::string>& invalidated() const { return invalidated_; }
  // One "⚠️ OUTDATED [id]: content — may no longer be accurate" line per
  // invalidated fact that still exists and is not in `shown`, newest first,
  // equal times by fact id.
  std::vector<std::string> orphan_invalidations(const std::unordered_set<NodeIndex>& shown) const;
  static BufferKey buffer_key(const std::optional<std::string>& domain, const std::optional<std::string>& tenant);

  // Embeddings.

  // Queues the node when a model handle is attached.
  void queue_embedding(NodeIndex node);
  // Sends every queued live node without a current vector, as
  // "{key}: {content}", in one request; answers how many vectors it stored.
  // A failed call re-queues the nodes and logs a warning. The state lock is
  // let go while the model works; a node removed meanwhile gets no vector.
  boost::asio::awaitable<std::uint64_t> embed_pending();
  // Vectors of live nodes over the number of valid facts (at least 1).
  double embedding_coverage() const;
  // The node's vector, when it has one made for its current occupant.
  const Embedding* embedding(NodeIndex node) const;
  // Queued nodes in queue order (entries of removed occupants included).
  std::vector<NodeIndex> pending_embeddings() const;
  bool was_surfaced(NodeIndex node) const;

  // Scoring: every candidate once, ascending by score, equal scores in
  // candidate order.
  std::vector<ScoredFact> score_facts(std::string_view query, const std::vector<NodeRef>& candidates) const;

  // Skills.

  NodeIndex ingest_skill(SkillInput skill);
  // The first live, active skill node of the name whose tenant is exactly
  // `tenant` (none matches only none, "" only "").
  std::optional<NodeIndex> active_skill_node(std::string_view name, const std::optional<std::string>& tenant) const;
  // Every eligible skill, scored against the request, best first; domain
  // skills fill what `limit` leaves after the global ones.
  std::vector<ScoredSkill> find_skills(std::string_view persona, std::string_view url, std::string_view task,
                                       std::uint64_t limit, const SkillTenantFilter& tenant_filter) const;
  void remove_skill_and_trigger(NodeIndex node, std::string_view name);

  // Skill candidates and the promotion gate.

  // Files the proposal as the provisional candidate "{name}@cand" facing
  // the active skill of its name for the tenant ("" counts as none), if
  // any. Refused (none) for an empty name, content remembered as rejected
  // under its (tenant, domain), or a candidate of that name still pending.
  std::optional<NodeIndex> ingest_provisional_candidate(const DistilledSkill& skill,
                                                         std::optional<std::string> tenant);
  // Judges every provisional candidate with at least `skill_min_trials`
  // outcomes (a degraded one at once): against its incumbent's Wilson lower
  // bound, strictly greater to win; net-new ones against
  // `skill_success_threshold`, unless their base name went active meanwhile.
  GateDecisions gate_skill_candidates();
  // The candidate becomes the active skill of its target name, retiring the
  // incumbent it read (with a `Supersedes` edge), carrying over part of its
  // counts, raising its version and appending a revision (8 kept). None
  // when there is no provisional candidate of the name.
  std::optional<NodeIndex> promote_candidate(std::string_view name);
  // Removes the candidate, remembering its content under its (tenant,
  // domain) unless remembered already (16 kept per key). False when there
  // is no provisional candidate of the name.
  bool reject_candidate(std::string_view name);
  // Removes and answers, oldest first, the remembered edits of the key that
  // target `target`.
  std::vector<graph::RejectedCandidate> take_rejected_candidates_for(const graph::SkillScope& scope,
                                                                     const std::optional<std::string>& tenant,
                                                                     std::string_view target);
  const std::map<BufferKey, std::vector<RejectedEdit>>& rejected_edits() const { return rejected_edits_; }

  // Skill evolution.

  // The domains of the tenant's entries (exactly that tenant; none only
  // none) with at least 3 outcomes and a success ratio below `threshold`,
  // in ascending key order.
  std::vector<std::string> domains_needing_evolution_for_tenant(const std::optional<std::string>& tenant,
                                                                double threshold) const;
  // Resets an existing entry's counts and stamps it now; creates none.
  void mark_evolved_for_tenant(const std::optional<std::string>& tenant, std::string_view domain);
  const std::map<BufferKey, DomainStats>& domain_stats() const { return domain_stats_; }
  // Sets an entry: the engine records no outcomes itself, so hosts and
  // tests that count them store them here.
  void set_domain_stats(BufferKey key, DomainStats stats) { domain_stats_[std::move(key)] = stats; }

  // Conversation.

  ConversationTurns conversation_turns() const;
  // The "## Recent Context" section within `conv_budget` tokens, or none.
  std::optional<std::string> recent_context_section(std::uint64_t conv_budget) const;
  // The "## Known Unknowns" section, or none.
  std::optional<std::string> known_unknowns_section() const;

  // Conversation compaction.

  // One pass that keeps the conversation within its share of the budget:
  // drops old turns a stored fact covers, summarises old turns of low
  // importance cluster by cluster (a speculative summary, else the model,
  // else the heuristic; never a cluster removed without a summary), mints
  // the summaries' grounded key facts, and, when the conversation was far
  // over its share, distils every summary into facts and removes it. The
  // state lock is let go for each model call; a turn removed meanwhile is
  // left out of what follows, and a slot taken by another node is never
  // touched. One pass at a time, since two at once would summarise the
  // same turns; never fails.
  boost::asio::awaitable<compaction::ConversationCompactionReport> compact_conversation();
  // Keeps a summary for compaction to use, covering the nodes as they are now.
  void add_speculative_summary(SpeculativeSummary summary);
  // Removes and answers the first kept summary with k > 0 of its nodes in
  // `cluster` and k at least half its nodes (rounded down), duplicates
  // counted.
  std::optional<SpeculativeSummary> take_speculative_summary(std::span<const NodeIndex> cluster);
  std::size_t speculative_summary_count() const { return speculative_summaries_.size(); }
  // The token estimates of every turn and summary.
  std::uint64_t conversation_tokens() const;

  // Context assembly.

  // Every section for the request, in order; flushes the embedding queue
  // first in full mode. Marks the facts it lists as surfaced.
  boost::asio::awaitable<AssembledContext> assemble_context(ContextRequest request);
  // " (depends on: a, b)" for the fact's live dependencies, or "".
  std::string dep_annotation(NodeIndex fact) const;
  // Current fact -> the invalidated facts based on the node it replaced.
  std::unordered_map<NodeIndex, std::vector<NodeIndex>> build_inline_repair_map() const;

  // The executor's seam. Consolidation prunes, collects, compacts, drops
  // stale vectors, embeds, evolves due domains (with no trace, so without a
  // model call) and runs the promotion gate, under the span
  // "memgine.consolidate", one pass at a time. Model calls of distillation
  // and evolution name `distill_model` at temperature 0.3 and 1024 tokens;
  // `generate` reads no state.
  boost::asio::awaitable<std::string> build_context(std::string query) override;
  boost::asio::awaitable<halyn_engine::executor::ConsolidationReport> consolidate() override;
  std::string success_distillation_prompt(const std::vector<halyn_engine::executor::TraceEvent>&) const override;
  std::string failure_distillation_prompt(const std::vector<halyn_engine::executor::TraceEvent>&) const override;
  bool has_model() const override { return inference_ != nullptr; }
  boost::asio::awaitable<halyn_core::Result<std::string, halyn_engine::executor::MemgineError>> generate(
      std::string prompt) override;
  std::vector<halyn_engine::executor::DistilledSkill> parse_skills(std::string_view reply) const override;
  boost::asio::awaitable<std::uint64_t> ingest_provisional_candidates(
      std::vector<halyn_engine::executor::DistilledSkill> skills, std::optional<std::string> tenant) override;
  double evolution_threshold() const override { return config_.skill_success_threshold; }
  boost::asio::awaitable<std::vector<std::string>> domains_needing_evolution(double threshold) override;
  boost::asio::awaitable<halyn_core::Result<std::vector<halyn_engine::executor::DistilledSkill>,
                                            halyn_engine::executor::MemgineError>>
  evolve_skills_with_tenant(std::string domain, std::optional<std::string> tenant,
                            std::vector<halyn_engine::executor::TraceEvent> failures) override;

 private:
  // A node index with the generation of the slot when it was taken.
  struct SlotRef {
    NodeIndex index = 0;
    std::uint32_t generation = 0;
  };
  struct StoredEmbedding {
    std::uint32_t generation = 0;
    Embedding vector;
  };
  struct StoredSpeculativeSummary {
    std::vector<SlotRef> nodes;
    std::string summary;
    std::vector<std::string> key_facts;
  };
  // The nodes of one embedding request and their texts, in request order.
  struct EmbeddingBatch {
    std::vector<SlotRef> nodes;
    halyn_inference::tasks::embed::EmbedRequest request;
  };
  using StateHold = std::optional<halyn_core::AsyncMutex::Guard>;

  halyn_core::DateTime now() const;
  // Awaits `work` with the state lock let go, and takes it back before
  // answering: the way every model call is made.
  template <class T>
  boost::asio::awaitable<T> unlocked(StateHold& hold, boost::asio::awaitable<T> work) {
    hold.reset();
    T answer = co_await std::move(work);
    hold.emplace(co_await state_.lock());
    co_return answer;
  }
  // Empties the queue into a request of its live nodes that have no
  // current vector.
  EmbeddingBatch take_embedding_batch();
  // Stores the answer to `sent`, or re-queues it on a failure; answers how
  // many vectors it stored.
  std::uint64_t store_embeddings(const std::vector<SlotRef>& sent,
                                 halyn_core::Result<std::vector<Embedding>, halyn_inference::InferenceError> answer);
  // `embed_pending` under the caller's hold, let go for the model call
  // only when there is something to send.
  boost::asio::awaitable<std::uint64_t> flush_embeddings(StateHold& hold);
  // The compaction pass, under the caller's hold of `pass_turn_`.
  boost::asio::awaitable<compaction::ConversationCompactionReport> compaction_pass();
  // The compaction pass's shared state and its steps (compaction_pass.cpp),
  // each under the pass's hold of `state_`, let go only for a model call.
  struct CompactionRun;
  std::vector<SlotRef> turns_oldest_first() const;
  boost::asio::awaitable<void> embed_old_turns(CompactionRun& run);
  void score_old_turns(CompactionRun& run);
  // Removes the turns a fact covers; true when that brought the
  // conversation under the trigger with enough saved, which ends the pass.
  bool drop_covered_turns(CompactionRun& run);
  void choose_turns_to_summarize(CompactionRun& run);
  boost::asio::awaitable<void> summarize_chosen_turns(CompactionRun& run);
  boost::asio::awaitable<void> summarize_cluster(CompactionRun& run, const std::vector<NodeIndex>& cluster);
  std::vector<const MemNode*> live_members(const CompactionRun& run, const std::vector<NodeIndex>& cluster) const;
  SlotRef slot_of(NodeIndex node) const { return {node, graph_.graph().generation(node)}; }
  bool is_current(SlotRef ref) const { return graph_.node(ref.index) && slot_of(ref.index).generation == ref.generation; }
  // Sections of the assembly that read facts.
  void fact_sections(const ContextRequest& request, std::uint64_t fact_budget, std::vector<std::string>& sections,
                     std::vector<NodeIndex>& selected);
  std::vector<NodeRef> fact_candidates(const ContextRequest& request) const;
  // The first skill node listed under `name` whose record is provisional.
  std::optional<std::pair<NodeIndex, graph::SkillMeta>> pending_candidate(std::string_view name) const;
  // The seam's `generate` as a plain model call; none on a model error.
  boost::asio::awaitable<std::optional<std::string>> distill_call(std::string prompt);
  // The promotion step: summaries distilled into grounded facts, then
  // removed; `hold` is let go for the model call.
  boost::asio::awaitable<void> promote_summaries(compaction::ConversationCompactionReport& report, StateHold& hold);
  // Stores the facts not refused as "{id_prefix}:{id_second}:{n}", n from
  // 0, stamped `at`.
  std::uint64_t mint_facts(std::span<const std::string> facts, std::span<const compaction::UngroundedFact> refused,
                           std::string_view id_prefix, std::int64_t id_second, halyn_core::DateTime at);

  MemgineConfig config_;
  // Held by each consolidation or compaction pass throughout.
  halyn_core::AsyncMutex pass_turn_;
  // Guards every member below except `inference_` and `clock_`, which
  // never change.
  halyn_core::AsyncMutex state_;
  MemoryGraph graph_;
  std::set<std::string> invalidated_;
  std::unordered_map<std::string, std::uint64_t> fact_id_counts_;
  std::shared_ptr<InferenceHandle> inference_;
  std::unordered_map<NodeIndex, StoredEmbedding> embeddings_;
  std::vector<SlotRef> pending_embeddings_;
  std::map<BufferKey, std::vector<RejectedEdit>> rejected_edits_;
  std::map<BufferKey, DomainStats> domain_stats_;
  std::vector<StoredSpeculativeSummary> speculative_summaries_;
  // Node -> the generation it was surfaced under.
  std::unordered_map<NodeIndex, std::uint32_t> surfaced_;
  const halyn_core::WallClock* clock_;
};

// Scoring parts, exposed for their own tests.

// Matching query terms over query terms: a term matches when the fact text
// holds it, or its stem or a synonym's matches the fact's terms or stems.
float keyword_overlap(std::string_view query, std::string_view key, std::string_view content);
// The same with the query analysed once (its terms, their stems and
// synonyms), for scoring many facts against one query.
class KeywordQuery {
 public:
  explicit KeywordQuery(std::string_view query);
  float overlap(std::string_view key, std::string_view content) const;

 private:
  struct Term {
    std::string text;
    std::string stem;
    std::vector<std::pair<std::string, std::string>> synonyms;  // each with its stem
  };
  std::vector<Term> terms_;
};
// The best pair of query path and pattern: "**" prefixes and exact paths
// 1.0, "*" suffixes 0.8, containment 0.6; 0 when either list is empty.
float file_affinity_score(const std::vector<std::string>& query_paths, const std::vector<std::string>& patterns);
// Words that look like source paths, unquoted.
std::vector<std::string> extract_file_paths(std::string_view query);
// Lower-cased tokens of 3 to 32 characters holding a digit and a letter.
std::unordered_set<std::string> extract_identifiers(std::string_view query);

// The turns that stay once interruptions and exploratory scopes are left
// out, in their order.
std::vector<NodeRef> filter_conversation(const std::vector<NodeRef>& turns);

}  // namespace halyn_memgine
