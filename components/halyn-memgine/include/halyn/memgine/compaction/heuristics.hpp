// The pure rules of conversation compaction: what a turn says that matters
// (terms), whether a stored fact already covers it (redundancy), how
// important it is, how turns group by topic, which proposed facts the turns
// really support (the grounding gate), and summaries made without a model.
//
// Text is matched as bytes after Unicode lower-casing; "contains" means
// substring containment. A word is a white-space separated piece trimmed of
// every character that is not a Unicode letter or digit at both ends; a
// text's sentence pieces are cut at ".", "!" and "?" and trimmed of white
// space. Term sets are sorted (ascending bytes, no duplicates).
//
// Nothing here fails on any input, and only `graph_importance` reads the
// graph. Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "halyn/core/record.hpp"
#include "halyn/memgine/graph/memory_graph.hpp"

namespace halyn_memgine::compaction {

using TermSet = std::set<std::string>;

// What summarising a group of turns gives. Read from {"summary", "key_facts"}
// (both required, other members ignored) or from [summary, key_facts].
struct CompactionResult {
  std::string summary;
  std::vector<std::string> key_facts;
  friend bool operator==(const CompactionResult&, const CompactionResult&) = default;
};

const halyn_core::json::Record<CompactionResult>& json_record(std::type_identity<CompactionResult>);

// Named entities, numbers and identifiers: a capitalised word unless it is
// a plain stop word, and any word holding a digit or an upper-case letter
// after its first character.
TermSet entity_terms(std::string_view text);
// The entity terms plus negations, contrasts and decision words.
TermSet salient_terms(std::string_view text);
// The salient terms of `text` that `reference` lacks.
std::vector<std::string> uncovered_terms(std::string_view text, std::string_view reference);

// A stored fact as redundancy sees it; an empty embedding is none.
struct FactView {
  std::string_view content;
  std::span<const float> embedding;
};

struct Coverage {
  bool covered = false;
  std::size_t fact = 0;  // the covering fact; the number of facts when none covers
};

// The first fact strictly more similar than `threshold` that leaves no
// salient term of the turn uncovered. A turn without an embedding is never
// covered.
Coverage redundant_against(std::string_view text, std::span<const float> embedding, std::span<const FactView> facts,
                           float threshold);

// 0.2 per edge (either direction, any kind) beyond the first two, at most 0.5.
float graph_importance(graph::NodeIndex node, const graph::MemoryGraph& graph);
// 0.15 per decision marker the text contains (at most 0.5), plus 0.1 each for
// a "?", an ASCII digit and more than 20 words; at most 1.
float content_importance(std::string_view text);

// A turn to cluster; an empty embedding is none.
struct ClusterItem {
  graph::NodeIndex node = 0;
  std::span<const float> embedding;
};

// Groups of at most `max_cluster_size` (0 acts as 1). Without any embedding,
// consecutive runs; otherwise one greedy pass: an embedded item joins the
// open cluster whose centroid it is most similar to, strictly above
// `threshold` (the earlier cluster on ties), or opens its own; an item
// without an embedding joins the newest cluster while it has room. Clusters
// in the order opened, members in item order.
std::vector<std::vector<graph::NodeIndex>> cluster_by_topic(std::span<const ClusterItem> items,
                                                            std::uint64_t max_cluster_size, float threshold);

struct UngroundedFact {
  std::string fact;
  std::vector<std::string> missing;  // its entity terms no source has, ascending
};

// The facts naming an entity, number or identifier that none of the
// sources names, in order.
std::vector<UngroundedFact> ungrounded_facts(std::span<const std::string> facts, std::span<const std::string> sources);

// The first and last turns around "[...n turns summarized: decisions...]",
// the decisions being the middle turns' sentences holding a decision
// marker; those that are settled are the key facts. One or two turns are
// joined with blanks; none gives an empty result.
CompactionResult heuristic_summarize(std::span<const graph::MemNode* const> turns);
// Sentences of at least 10 bytes that state something ("is", "decided",
// "must", ...) and are no summary marker ("[..."), each ending in ".".
std::vector<std::string> heuristic_extract_facts(std::string_view text);

}  // namespace halyn_memgine::compaction
