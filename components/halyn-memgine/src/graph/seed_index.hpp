// What seed finding keeps of every node between searches.
//
// A search compares the query with every current node's terms, stems and
// lower-cased text and weighs query terms by corpus document frequency.
// Reading every node afresh costs two tokenisations of the whole graph per
// search; this index keeps, per node slot, what that reading gives, reads
// again only the slots changed since the last search, and answers a search
// from posting lists (which nodes hold a term, a stem, a piece of text)
// instead of visiting every node.
//
// Substrings: a query term holds no white space and none of , - . / : _
// (the prose tokenizer splits there), so it occurs in a text exactly when it
// occurs in one of the text's pieces between those characters. The index
// keeps each node's distinct pieces; a search looks for the term among the
// distinct pieces of the whole corpus, not through every text.
//
// Posting lists only grow: reading a slot again stamps its entry anew and
// adds postings under the new stamp, and a posting whose stamp is not its
// slot's current one is stale and skipped. Once stale postings outnumber
// live ones, every list is compacted. Postings are in no particular order.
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
  // Reads the queued slots again.
  void refresh(const Graph& graph);

  // The id of a term, stem or piece some node had; none for text no node had.
  std::optional<TermId> find(std::string_view text) const;
  // How many current nodes hold the term.
  std::uint32_t document_frequency(TermId term) const { return term < lists_.size() ? lists_[term].terms.live : 0; }
  // Every term some current node holds, with its document frequency.
  template <class Visit>
  void for_each_term(Visit visit) const {
    for (TermId id = 0; id < lists_.size(); ++id) {
      if (lists_[id].terms.live > 0) visit(texts_[id], lists_[id].terms.live);
    }
  }

  // One past the highest slot a current node may hold.
  std::size_t slot_bound() const { return entries_.size(); }
  // Calls `visit(node)` for each current node holding `id` as a term, as a
  // stem, or (for the last) whose lower-cased "key content" text contains
  // `term`, a term of the prose tokenizer. A node may be visited more than
  // once by one call.
  template <class Visit>
  void for_each_with_term(TermId id, Visit visit) const {
    if (id < lists_.size()) visit_live(lists_[id].terms, visit);
  }
  template <class Visit>
  void for_each_with_stem(TermId id, Visit visit) const {
    if (id < lists_.size()) visit_live(lists_[id].stems, visit);
  }
  template <class Visit>
  void for_each_containing(std::string_view term, Visit visit) const {
    for (TermId id = 0; id < lists_.size(); ++id) {
      if (lists_[id].pieces.live > 0 && texts_[id].find(term) != std::string::npos) visit_live(lists_[id].pieces, visit);
    }
  }

 private:
  struct Posting {
    NodeIndex node;
    std::uint32_t stamp;
  };
  struct PostingList {
    std::vector<Posting> postings;
    std::uint32_t live = 0;  // postings with their slot's current stamp
  };
  // The three lists of one id: the nodes holding it as a term, as a stem,
  // as a piece of text.
  struct Lists {
    PostingList terms;
    PostingList stems;
    PostingList pieces;
  };
  struct Entry {
    bool queued = false;
    std::uint32_t stamp = 0;
    // Of the current reading; empty for a vacant slot or a retired node.
    std::vector<TermId> terms;  // sorted, distinct
    std::vector<TermId> stems;
    std::vector<TermId> pieces;
  };

  template <class Visit>
  void visit_live(const PostingList& list, Visit& visit) const {
    for (const Posting& posting : list.postings) {
      if (entries_[posting.node].stamp == posting.stamp) visit(posting.node);
    }
  }

  TermId intern(std::string_view text);
  void read(const Graph& graph, NodeIndex index, Entry& entry);
  // Adds (`delta` 1) or retires (-1) the postings of `entry` under its stamp.
  void post(NodeIndex index, const Entry& entry, int delta);
  void compact();

  std::vector<Entry> entries_;  // by node slot
  std::vector<NodeIndex> queue_;
  std::unordered_map<std::string, TermId> ids_;
  std::vector<std::string> texts_;  // by id
  std::vector<Lists> lists_;        // by id
  std::size_t live_postings_ = 0;
  std::size_t stale_postings_ = 0;
};

}  // namespace halyn_memgine::graph::internal
