// What seed finding keeps of every node between searches.
//
// A search compares the query with every current node's terms, stems and
// lower-cased text and weighs query terms by corpus document frequency.
// Reading every node afresh costs two tokenisations of the whole graph per
// search; this index keeps, per node slot, what that reading gives, reads
// again only the slots changed since the last search, and answers a search
// from posting lists (which documents hold a term, a stem, a piece of text)
// instead of visiting every document.
//
// Substrings: a query term holds no white space and none of , - . / : _
// (the prose tokenizer splits there), so it occurs in a text exactly when it
// occurs in one of the text's pieces between those characters. The index
// keeps each document's distinct pieces; a search looks for the term among
// the distinct pieces of the whole corpus, not through every text.
//
// What must stay true: every change to a node (insertion, removal, a kind or
// text changed through the graph) queues its slot through `changed` before
// the next `refresh`. A refreshed index answers exactly what reading every
// node anew answers.
//
// Owned by one `MemoryGraph` and used under its owner's lock.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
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
  // Reads the queued slots again and rebuilds the posting lists.
  void refresh(const Graph& graph);

  // The id of a term, stem or piece some node had; none for text no node had.
  std::optional<TermId> find(std::string_view text) const;
  // How many current nodes hold the term.
  std::uint32_t document_frequency(TermId term) const { return static_cast<std::uint32_t>(with_term(term).size()); }
  // Every term some current node holds, with its document frequency.
  template <class Visit>
  void for_each_term(Visit visit) const {
    for (TermId id = 0; id < texts_.size(); ++id) {
      if (const std::uint32_t frequency = document_frequency(id); frequency > 0) visit(texts_[id], frequency);
    }
  }

  // The current (not retired) nodes, ascending; postings hold positions in it.
  const std::vector<NodeIndex>& documents() const { return documents_; }
  std::span<const std::uint32_t> with_term(TermId id) const { return terms_.of(id); }
  std::span<const std::uint32_t> with_stem(TermId id) const { return stems_.of(id); }
  // Calls `visit(position)` for every document whose lower-cased "key
  // content" text contains `term`, a term of the prose tokenizer; a document
  // may be visited more than once.
  template <class Visit>
  void for_each_containing(std::string_view term, Visit visit) const {
    for (const TermId piece : piece_ids_) {
      if (texts_[piece].find(term) == std::string::npos) continue;
      for (const std::uint32_t position : pieces_.of(piece)) visit(position);
    }
  }

 private:
  struct Entry {
    bool queued = false;
    bool document = false;
    std::vector<TermId> terms;   // sorted, distinct
    std::vector<TermId> stems;
    std::vector<TermId> pieces;
  };

  // Positions of the documents holding each id, ascending, as one array.
  struct Postings {
    std::vector<std::uint32_t> start;  // by id, one past the end included
    std::vector<std::uint32_t> positions;
    std::span<const std::uint32_t> of(TermId id) const {
      if (std::size_t{id} + 1 >= start.size()) return {};
      return std::span<const std::uint32_t>(positions).subspan(start[id], start[id + 1] - start[id]);
    }
    void build(const std::vector<Entry>& entries, const std::vector<NodeIndex>& documents, std::size_t ids,
               std::vector<TermId> Entry::*member);
  };

  TermId intern(std::string_view text);
  void read(const Graph& graph, NodeIndex index, Entry& entry);

  std::vector<Entry> entries_;  // by node slot
  std::vector<NodeIndex> queue_;
  std::unordered_map<std::string, TermId> ids_;
  std::vector<std::string> texts_;  // by id

  std::vector<NodeIndex> documents_;
  Postings terms_;
  Postings stems_;
  Postings pieces_;
  std::vector<TermId> piece_ids_;  // the pieces some document holds
};

}  // namespace halyn_memgine::graph::internal
