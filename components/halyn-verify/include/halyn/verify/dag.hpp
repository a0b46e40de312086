// Indirect dependencies between the actions of a proposal.
//
// Built on halyn-ir's `dependency_edges`; the transaction check and the
// information-flow analysis read them. Pure; callable from any thread.
#pragma once

#include <span>
#include <vector>

#include "halyn/ir/dag.hpp"

namespace halyn_verify::dag {

// One entry per action, in action order: every earlier action it depends on
// directly or through others, ascending without repeats. An action is never
// its own ancestor.
std::vector<halyn_ir::IndexList> transitive_ancestors(std::span<const halyn_ir::Action> actions);

}  // namespace halyn_verify::dag
