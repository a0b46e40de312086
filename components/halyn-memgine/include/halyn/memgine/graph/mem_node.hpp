// The node, edge and kind model of the memory graph, shared by retrieval and
// by every operation of the memory engine.
//
// A `MemNode` is one thing the engine knows (a fact, a conversation turn, a
// summary, a skill); a `MemEdge` is a typed, weighted link between two of
// them. Nodes are built by the engine's operations; the graph only stores,
// indexes and removes them.
//
// Thread-safety: plain values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "halyn/core/datetime.hpp"

namespace halyn_memgine::graph {

// What a node is. Stored as its one-byte code.
enum class MemKind : std::uint8_t {
  identity = 0,
  fact = 1,
  superseded = 2,    // a fact replaced by a newer node
  derived = 3,       // computed from the facts it depends on
  invalidated = 4,   // a derived fact whose dependency was superseded
  skill = 5,
  retired_skill = 6,  // replaced by a newer version or a promoted candidate
  turn = 7,
  summary = 8,
  environment = 9,   // an observation valid until `valid_until`
};

// Superseded, invalidated and retired skills: skipped by retrieval and
// candidates of garbage collection.
constexpr bool is_retired(MemKind kind) {
  return kind == MemKind::superseded || kind == MemKind::invalidated || kind == MemKind::retired_skill;
}

// Turns and summaries, chained in time order by `NextTurn` edges.
constexpr bool is_conversation(MemKind kind) { return kind == MemKind::turn || kind == MemKind::summary; }

// The kind of an edge. Codes 5 to 7 have no name and are built by no
// operation, yet retrieval gives them propagation factors; no code above 7
// may be created.
enum class EdgeKind : std::uint8_t {
  supersedes = 0,   // newer node -> the node it replaces, weight 1.0
  depends_on = 1,   // node -> a node it depends on, weight 1.0
  related = 2,      // 0.5 from fact ingest, 0.8 from skill ingest
  has_trigger = 3,  // skill node -> its trigger node, weight 1.0
  next_turn = 4,    // conversation node -> the next one, weight 1.0
};
inline constexpr std::uint8_t kMaxEdgeKind = 7;

// What a node's content is: it chooses the tokenizer and stop words of
// retrieval. Codes 0 to 9 are code, 10 and above use the prose tokenizer;
// code 11 is never produced.
enum class ContentType : std::uint8_t {
  rust = 0,
  python = 1,
  javascript = 2,
  typescript = 3,
  go = 4,
  java = 5,
  cpp = 6,
  shell = 7,
  sql = 8,
  code = 9,  // code of no recognised language
  prose = 10,
  structured = 12,  // JSON, YAML, key-value lines
};

constexpr bool is_code(ContentType type) { return static_cast<std::uint8_t>(type) < 10; }

struct MemNode {
  std::string key;        // grouping key, indexed
  std::string content;    // the node's text; a skill node's is its record
  std::string scope;      // visibility scope
  std::string authority;  // who asserted the node
  std::optional<std::string> tenant_id;
  std::vector<std::string> file_patterns;  // paths or globs the node concerns
  std::uint64_t use_count = 0;
  std::uint64_t success_count = 0;
  std::uint64_t penalty_count = 0;
  std::optional<std::string> fact_id;  // unique identifier, indexed
  std::optional<halyn_core::DateTime> ts;           // when stated or observed
  std::optional<halyn_core::DateTime> valid_until;  // expires at this instant
  bool is_constraint = false;
  MemKind kind = MemKind::fact;
  ContentType content_type = ContentType::prose;
  // 1 identity, 2 facts and skills, 3 conversation, 4 environment; selects
  // the layer list (0 and 1 share the first, 4 and above the last).
  std::uint8_t layer = 2;

  // Bytes of content / 4, at least 1.
  std::size_t token_estimate() const { return content.size() / 4 > 0 ? content.size() / 4 : 1; }
};

struct MemEdge {
  EdgeKind kind = EdgeKind::related;
  float weight = 0;
  halyn_core::DateTime created;
};

}  // namespace halyn_memgine::graph
