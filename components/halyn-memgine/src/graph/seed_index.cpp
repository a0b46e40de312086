#include "graph/seed_index.hpp"

#include <algorithm>

#include "graph/prose_pieces.hpp"
#include "halyn/core/text.hpp"
#include "halyn/memgine/graph/text_analysis.hpp"

namespace halyn_memgine::graph::internal {
namespace {

// Lower-cased "key content": the text a node is searched and counted by.
std::string search_text(const MemNode& node) {
  std::string text;
  text.reserve(node.key.size() + 1 + node.content.size());
  text.append(node.key).append(" ").append(node.content);
  return halyn_core::to_lowercase(text);
}

void sort_unique(std::vector<TermId>& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

}  // namespace

SeedIndex::SeedIndex(const Graph& graph) {
  entries_.resize(graph.node_bound());
  for (const NodeIndex index : graph.node_indices()) changed(index);
}

void SeedIndex::changed(NodeIndex index) {
  if (index >= entries_.size()) entries_.resize(std::size_t{index} + 1);
  Entry& entry = entries_[index];
  if (entry.queued) return;
  entry.queued = true;
  queue_.push_back(index);
}

std::optional<TermId> SeedIndex::find(std::string_view text) const {
  const auto found = ids_.find(std::string(text));
  if (found == ids_.end()) return std::nullopt;
  return found->second;
}

TermId SeedIndex::intern(std::string_view text) {
  const auto [at, added] = ids_.try_emplace(std::string(text), static_cast<TermId>(texts_.size()));
  if (added) texts_.emplace_back(text);
  return at->second;
}

void SeedIndex::read(const Graph& graph, NodeIndex index, Entry& entry) {
  entry.document = false;
  entry.terms.clear();
  entry.stems.clear();
  entry.pieces.clear();
  const MemNode* node = graph.node(index);
  if (node == nullptr || is_retired(node->kind)) return;
  const std::string text = search_text(*node);
  for (const std::string& term : tokenize_for_content(text, node->content_type)) {
    entry.terms.push_back(intern(term));
    entry.stems.push_back(intern(stem(term)));
  }
  for (const std::string_view piece : prose_pieces(text)) entry.pieces.push_back(intern(piece));
  sort_unique(entry.terms);
  sort_unique(entry.stems);
  sort_unique(entry.pieces);
  entry.document = true;
}

void SeedIndex::Postings::build(const std::vector<Entry>& entries, const std::vector<NodeIndex>& documents,
                                std::size_t ids, std::vector<TermId> Entry::*member) {
  start.assign(ids + 1, 0);
  for (const NodeIndex document : documents) {
    for (const TermId id : entries[document].*member) ++start[id + 1];
  }
  for (std::size_t id = 0; id < ids; ++id) start[id + 1] += start[id];
  positions.resize(start[ids]);
  std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
  for (std::uint32_t position = 0; position < documents.size(); ++position) {
    for (const TermId id : entries[documents[position]].*member) positions[next[id]++] = position;
  }
}

void SeedIndex::refresh(const Graph& graph) {
  if (queue_.empty()) return;
  for (const NodeIndex index : queue_) {
    Entry& entry = entries_[index];
    entry.queued = false;
    read(graph, index, entry);
  }
  queue_.clear();

  documents_.clear();
  for (NodeIndex index = 0; index < entries_.size(); ++index) {
    if (entries_[index].document) documents_.push_back(index);
  }
  terms_.build(entries_, documents_, texts_.size(), &Entry::terms);
  stems_.build(entries_, documents_, texts_.size(), &Entry::stems);
  pieces_.build(entries_, documents_, texts_.size(), &Entry::pieces);
  piece_ids_.clear();
  for (TermId id = 0; id < texts_.size(); ++id) {
    if (!pieces_.of(id).empty()) piece_ids_.push_back(id);
  }
}

}  // namespace halyn_memgine::graph::internal
