// A directed multigraph whose node and edge indices never move.
//
// Nodes and edges live in slot vectors addressed by unsigned 32-bit indices.
// Removing a node or an edge frees its slot and renumbers nothing; the next
// insertion takes the most recently freed slot first (a stack of free
// slots), and only when none is free a new slot at the end. Retrieval and
// collection break ties by index order, so which slot a node lands in is part
// of the observable behaviour and stays fixed.
//
// Every node keeps its outgoing and its incoming edges as doubly linked lists
// threaded through the edge slots, the most recently added edge first.
// Parallel edges and self-loops are allowed. Removing a node removes every
// edge incident to it.
//
// Each node slot carries a generation, raised on every removal from the
// slot: state kept outside the graph under a node index (an embedding, a
// cached term set) compares the generation it was made for and so never
// passes to the next occupant of the slot.
//
// Iteration: `node_indices()` and `edge_indices()` walk the live slots in
// ascending order; `out_edges(n)` and `in_edges(n)` walk a node's lists,
// newest first. Changing the graph while walking one of these is undefined;
// collect the indices first.
//
// Thread-safety: a plain value; the owner serialises access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace halyn_memgine::graph {

using NodeIndex = std::uint32_t;
using EdgeIndex = std::uint32_t;

template <class N, class E>
class StableGraph {
  static constexpr std::uint32_t kEnd = std::numeric_limits<std::uint32_t>::max();
  enum Direction : int { kOut = 0, kIn = 1 };

  struct NodeSlot {
    std::optional<N> value;
    EdgeIndex first[2] = {kEnd, kEnd};  // heads of the out- and in-list
    std::uint32_t generation = 0;
    std::uint32_t next_free = kEnd;
  };
  struct EdgeSlot {
    std::optional<E> value;
    NodeIndex ends[2] = {kEnd, kEnd};  // source, target
    EdgeIndex next[2] = {kEnd, kEnd};  // along the source's out-list, the target's in-list
    EdgeIndex prev[2] = {kEnd, kEnd};
    std::uint32_t next_free = kEnd;
  };

  // The live slots of a slot vector, ascending.
  template <class Slot>
  class LiveRange {
   public:
    class iterator {
     public:
      using value_type = std::uint32_t;
      using difference_type = std::ptrdiff_t;
      iterator() = default;
      iterator(const std::vector<Slot>* slots, std::uint32_t at) : slots_(slots), at_(at) { skip_vacant(); }
      std::uint32_t operator*() const { return at_; }
      iterator& operator++() {
        ++at_;
        skip_vacant();
        return *this;
      }
      iterator operator++(int) {
        iterator before = *this;
        ++*this;
        return before;
      }
      friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }

     private:
      void skip_vacant() {
        while (at_ < slots_->size() && !(*slots_)[at_].value) ++at_;
      }
      const std::vector<Slot>* slots_ = nullptr;
      std::uint32_t at_ = 0;
    };
    explicit LiveRange(const std::vector<Slot>& slots) : slots_(&slots) {}
    iterator begin() const { return iterator(slots_, 0); }
    iterator end() const { return iterator(slots_, static_cast<std::uint32_t>(slots_->size())); }

   private:
    const std::vector<Slot>* slots_;
  };

  // One incidence list of a node, newest edge first.
  class EdgeList {
   public:
    class iterator {
     public:
      using value_type = EdgeIndex;
      using difference_type = std::ptrdiff_t;
      iterator() = default;
      iterator(const std::vector<EdgeSlot>* edges, EdgeIndex at, Direction direction)
          : edges_(edges), at_(at), direction_(direction) {}
      EdgeIndex operator*() const { return at_; }
      iterator& operator++() {
        at_ = (*edges_)[at_].next[direction_];
        return *this;
      }
      iterator operator++(int) {
        iterator before = *this;
        ++*this;
        return before;
      }
      friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }

     private:
      const std::vector<EdgeSlot>* edges_ = nullptr;
      EdgeIndex at_ = kEnd;
      Direction direction_ = kOut;
    };
    EdgeList(const std::vector<EdgeSlot>& edges, EdgeIndex head, Direction direction)
        : edges_(&edges), head_(head), direction_(direction) {}
    iterator begin() const { return iterator(edges_, head_, direction_); }
    iterator end() const { return iterator(edges_, kEnd, direction_); }

   private:
    const std::vector<EdgeSlot>* edges_;
    EdgeIndex head_;
    Direction direction_;
  };

 public:
  NodeIndex add_node(N value) {
    const NodeIndex n = take_slot(nodes_, free_node_);
    nodes_[n].value.emplace(std::move(value));
    ++node_count_;
    return n;
  }

  // The removed node's value; none when `n` is vacant or out of range.
  std::optional<N> remove_node(NodeIndex n) {
    if (!contains_node(n)) return std::nullopt;
    for (const Direction d : {kOut, kIn}) {
      while (nodes_[n].first[d] != kEnd) remove_edge(nodes_[n].first[d]);
    }
    NodeSlot& slot = nodes_[n];
    std::optional<N> removed = std::move(slot.value);
    slot.value.reset();
    ++slot.generation;
    slot.next_free = free_node_;
    free_node_ = n;
    --node_count_;
    return removed;
  }

  // Both ends must be live nodes.
  EdgeIndex add_edge(NodeIndex from, NodeIndex to, E value) {
    if (!contains_node(from) || !contains_node(to)) throw std::out_of_range("edge endpoint is not a live node");
    const EdgeIndex e = take_slot(edges_, free_edge_);
    EdgeSlot& slot = edges_[e];
    slot.value.emplace(std::move(value));
    slot.ends[kOut] = from;
    slot.ends[kIn] = to;
    for (const Direction d : {kOut, kIn}) {
      EdgeIndex& head = nodes_[slot.ends[d]].first[d];
      slot.prev[d] = kEnd;
      slot.next[d] = head;
      if (head != kEnd) edges_[head].prev[d] = e;
      head = e;
    }
    ++edge_count_;
    return e;
  }

  // The removed edge's value; none when `e` is vacant or out of range.
  std::optional<E> remove_edge(EdgeIndex e) {
    if (!contains_edge(e)) return std::nullopt;
    EdgeSlot& slot = edges_[e];
    for (const Direction d : {kOut, kIn}) {
      if (slot.prev[d] != kEnd) {
        edges_[slot.prev[d]].next[d] = slot.next[d];
      } else {
        nodes_[slot.ends[d]].first[d] = slot.next[d];
      }
      if (slot.next[d] != kEnd) edges_[slot.next[d]].prev[d] = slot.prev[d];
    }
    std::optional<E> removed = std::move(slot.value);
    slot.value.reset();
    slot.next_free = free_edge_;
    free_edge_ = e;
    --edge_count_;
    return removed;
  }

  bool contains_node(NodeIndex n) const { return n < nodes_.size() && nodes_[n].value.has_value(); }
  bool contains_edge(EdgeIndex e) const { return e < edges_.size() && edges_[e].value.has_value(); }

  // Null when the slot is vacant or out of range.
  const N* node(NodeIndex n) const { return contains_node(n) ? &*nodes_[n].value : nullptr; }
  N* node(NodeIndex n) { return contains_node(n) ? &*nodes_[n].value : nullptr; }
  const E* edge(EdgeIndex e) const { return contains_edge(e) ? &*edges_[e].value : nullptr; }
  E* edge(EdgeIndex e) { return contains_edge(e) ? &*edges_[e].value : nullptr; }

  // The ends of a live edge.
  NodeIndex source(EdgeIndex e) const { return edges_[e].ends[kOut]; }
  NodeIndex target(EdgeIndex e) const { return edges_[e].ends[kIn]; }

  // How many times slot `n` has been vacated (0 for a slot never used).
  std::uint32_t generation(NodeIndex n) const { return n < nodes_.size() ? nodes_[n].generation : 0; }

  std::size_t node_count() const { return node_count_; }
  std::size_t edge_count() const { return edge_count_; }
  // Every live index is below the bound.
  std::size_t node_bound() const { return nodes_.size(); }
  std::size_t edge_bound() const { return edges_.size(); }

  LiveRange<NodeSlot> node_indices() const { return LiveRange<NodeSlot>(nodes_); }
  LiveRange<EdgeSlot> edge_indices() const { return LiveRange<EdgeSlot>(edges_); }
  // Empty for a vacant or out-of-range node.
  EdgeList out_edges(NodeIndex n) const { return EdgeList(edges_, contains_node(n) ? nodes_[n].first[kOut] : kEnd, kOut); }
  EdgeList in_edges(NodeIndex n) const { return EdgeList(edges_, contains_node(n) ? nodes_[n].first[kIn] : kEnd, kIn); }

 private:
  template <class Slot>
  static std::uint32_t take_slot(std::vector<Slot>& slots, std::uint32_t& free_head) {
    if (free_head != kEnd) {
      const std::uint32_t reused = free_head;
      free_head = slots[reused].next_free;
      slots[reused].next_free = kEnd;
      return reused;
    }
    if (slots.size() >= kEnd) throw std::length_error("graph index space exhausted");
    slots.emplace_back();
    return static_cast<std::uint32_t>(slots.size() - 1);
  }

  std::vector<NodeSlot> nodes_;
  std::vector<EdgeSlot> edges_;
  std::uint32_t free_node_ = kEnd;
  std::uint32_t free_edge_ = kEnd;
  std::size_t node_count_ = 0;
  std::size_t edge_count_ = 0;
};

}  // namespace halyn_memgine::graph
