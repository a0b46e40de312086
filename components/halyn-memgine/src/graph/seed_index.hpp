// What seed finding keeps of every node between searches.
//
// A search compares the query with every current node's terms, stems and
// lower-cased text and weighs query terms by corpus document frequency.
// Reading every node afresh on each search costs two tokenisations of the
// whole graph; this index keeps, per node slot, what that reading gives, and
// the document frequencies, and reads again only the slots changed since
// the last search.
//
// What must stay true: an entry is used only while it is fresh, and every
// change to a node (insertion, removal, a kind or text changed through the
// graph) queues its slot through `changed` before the next `refresh`. A
// refreshed index answers exactly what reading every node anew answers.
//
// Owned by one `MemoryGraph` and used under its owner's lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "halyn/memgine/graph/memory_graph.hpp"

namespace halyn_memgine::graph::internal {

using TermId = std::uint32_t;

class SeedIndex {
 public:
  // Every live slot of `graph` starts queued.
  explicit SeedIndex(const Graph& graph);

  void changed(NodeIndex index);
  // Reads the queued slots again and rebuilds the searched text.
  void refresh(const Graph& graph);

  // The id of a term or stem seen in some node; none for text no node has.
  std::optional<TermId> find(std::string_view term) const;
  // How many current nodes hold the term.
  std::uint32_t document_frequency(TermId term) const { return term < frequency_.size() ? frequency_[term] : 0; }
  // Every term some current node holds, with its document frequency.
  template <class Visit>
  void for_each_term(Visit visit) const {
    for (TermId id = 0; id < frequency_.size(); ++id) {
      if (frequency_[id] > 0) visit(terms_[id], frequency_[id]);
    }
  }

  // The current nodes, ascending, and each one's sorted term and stem ids.
  const std::vector<NodeIndex>& documents() const { return documents_; }
  const std::vector<TermId>& terms_of(NodeIndex index) const { return entries_[index].terms; }
  const std::vector<TermId>& stems_of(NodeIndex index) const { return entries_[index].stems; }

  // Marks in `found` (one flag per document, in `documents()` order) the
  // documents whose lower-cased "key content" text contains `needle`.
  void mark_containing(std::string_view needle, std::vector<std::uint8_t>& found) const;

 private:
  struct Entry {
    bool queued = false;
    bool document = false;  // counted in the frequencies
    std::vector<TermId> terms;
    std::vector<TermId> stems;
    std::string text;
  };

  TermId intern(std::string_view term);
  void read(const Graph& graph, NodeIndex index, Entry& entry);

  std::vector<Entry> entries_;  // by node slot
  std::vector<NodeIndex> queue_;
  std::unordered_map<std::string, TermId> ids_;
  std::vector<std::string> terms_;
  std::vector<std::uint32_t> frequency_;  // by term id, current nodes only

  // Every document's text, in document order, each followed by 0xFF (never
  // part of UTF-8, so no match runs from one text into the next).
  std::vector<NodeIndex> documents_;
  std::vector<std::size_t> starts_;  // of each document's text in `joined_`
  std::string joined_;
};

}  // namespace halyn_memgine::graph::internal
