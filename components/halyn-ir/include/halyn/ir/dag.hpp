// Ordering the actions of a proposal by their state dependencies.
//
// `dependency_edges` finds, for every action, the earlier actions it must wait
// for; `build_dag` groups the actions into levels so that every action comes
// after everything it depends on. The executor runs the levels in order, the
// actions of one level together; the proposal checks simulate level by level.
//
// Only these fields take part: whether `type` is state_write, the string
// parameter "key" (the write key), the keys of `expected_effects` and
// `state_dependencies`. Read and write sets do not: two actions whose write
// sets overlap but are linked by nothing above are independent here.
//
// Both functions are pure, cannot fail, and may be called from any thread.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "halyn/ir/action.hpp"

namespace halyn_ir {

// Indices of actions in ascending order, without repeats.
using IndexList = std::vector<std::size_t>;

// One entry per action, in action order; entry j lists the earlier actions j
// waits for:
//  - for each key of j's `state_dependencies`, the last writer of the key in
//    the whole list (its write key or an `expected_effects` key), when that
//    writer comes before j; a last writer at or after j gives no edge;
//  - when j has a write key K, every earlier action whose write key is K.
// Every edge points to a smaller index, so the graph has no cycle.
std::vector<IndexList> dependency_edges(std::span<const Action> actions);

// The levels of the actions: level 0 holds every action without edges, each
// other action sits in the level right after the deepest level among the
// actions it waits for. Each level is non-empty and ascending; every index
// occurs in exactly one level.
std::vector<IndexList> build_dag(std::span<const Action> actions);

}  // namespace halyn_ir
