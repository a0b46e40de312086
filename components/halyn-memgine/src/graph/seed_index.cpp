#include "graph/seed_index.hpp"

#include <algorithm>

#include "graph/prose_fragments.hpp"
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
  if (added) {
    texts_.emplace_back(text);
    lists_.emplace_back();
  }
  return at->second;
}

void SeedIndex::post(NodeIndex index, const Entry& entry, int delta) {
  const auto apply = [&](const std::vector<TermId>& ids, PostingList Lists::*list) {
    for (const TermId id : ids) {
      PostingList& postings = lists_[id].*list;
      if (delta > 0) {
        postings.postings.push_back({index, entry.stamp});
        ++postings.live;
      } else {
        --postings.live;
      }
    }
    if (delta > 0) {
      live_postings_ += ids.size();
    } else {
      live_postings_ -= ids.size();
      stale_postings_ += ids.size();
    }
  };
  apply(entry.terms, &Lists::terms);
  apply(entry.stems, &Lists::stems);
  apply(entry.pieces, &Lists::pieces);
}

void SeedIndex::read(const Graph& graph, NodeIndex index, Entry& entry) {
  post(index, entry, -1);
  ++entry.stamp;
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
  for (const std::string_view piece : prose_fragments(text)) entry.pieces.push_back(intern(piece));
  sort_unique(entry.terms);
  sort_unique(entry.stems);
  sort_unique(entry.pieces);
  post(index, entry, 1);
}

void SeedIndex::compact() {
  const auto stale = [&](const Posting& posting) { return entries_[posting.node].stamp != posting.stamp; };
  for (Lists& lists : lists_) {
    for (PostingList* list : {&lists.terms, &lists.stems, &lists.pieces}) std::erase_if(list->postings, stale);
  }
  stale_postings_ = 0;
}

void SeedIndex::refresh(const Graph& graph) {
  for (const NodeIndex index : queue_) {
    Entry& entry = entries_[index];
    entry.queued = false;
    read(graph, index, entry);
  }
  queue_.clear();
  if (stale_postings_ > live_postings_) compact();
}

}  // namespace halyn_memgine::graph::internal
