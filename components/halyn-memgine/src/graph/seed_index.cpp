#include "graph/seed_index.hpp"

#include <string.h>

#include <algorithm>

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

std::optional<TermId> SeedIndex::find(std::string_view term) const {
  const auto found = ids_.find(std::string(term));
  if (found == ids_.end()) return std::nullopt;
  return found->second;
}

TermId SeedIndex::intern(std::string_view term) {
  const auto [at, added] = ids_.try_emplace(std::string(term), static_cast<TermId>(terms_.size()));
  if (added) {
    terms_.emplace_back(term);
    frequency_.push_back(0);
  }
  return at->second;
}

void SeedIndex::read(const Graph& graph, NodeIndex index, Entry& entry) {
  if (entry.document) {
    for (const TermId term : entry.terms) --frequency_[term];
  }
  entry.document = false;
  entry.terms.clear();
  entry.stems.clear();
  entry.text.clear();
  const MemNode* node = graph.node(index);
  if (node == nullptr || is_retired(node->kind)) return;
  entry.text = search_text(*node);
  for (const std::string& term : tokenize_for_content(entry.text, node->content_type)) {
    entry.terms.push_back(intern(term));
    entry.stems.push_back(intern(stem(term)));
  }
  sort_unique(entry.terms);
  sort_unique(entry.stems);
  for (const TermId term : entry.terms) ++frequency_[term];
  entry.document = true;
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
  starts_.clear();
  std::size_t size = 0;
  for (const Entry& entry : entries_) size += entry.document ? entry.text.size() + 1 : 0;
  joined_.clear();
  joined_.reserve(size);
  for (NodeIndex index = 0; index < entries_.size(); ++index) {
    const Entry& entry = entries_[index];
    if (!entry.document) continue;
    documents_.push_back(index);
    starts_.push_back(joined_.size());
    joined_.append(entry.text).push_back('\xFF');
  }
}

void SeedIndex::mark_containing(std::string_view needle, std::vector<std::uint8_t>& found) const {
  found.assign(documents_.size(), 0);
  if (needle.empty()) return;
  std::size_t from = 0;
  while (from < joined_.size()) {
    const void* hit = ::memmem(joined_.data() + from, joined_.size() - from, needle.data(), needle.size());
    if (hit == nullptr) break;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - joined_.data());
    const std::size_t document =
        static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), at) - starts_.begin()) - 1;
    found[document] = 1;
    from = document + 1 < starts_.size() ? starts_[document + 1] : joined_.size();
  }
}

}  // namespace halyn_memgine::graph::internal
