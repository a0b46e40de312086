// Dropping state dependencies that no action of a proposal can satisfy.
//
// Pure; callable from any thread.
#pragma once

#include "halyn/ir/proposal.hpp"

namespace halyn_verify {

// A copy of the proposal in which each action's `state_dependencies` keeps
// only keys some action of the proposal writes (a state_write's string "key"
// or an `expected_effects` key), in their order, repeats kept. Everything
// else, the timestamp included, is copied unchanged; no action is removed or
// moved.
halyn_ir::ActionProposal optimize(const halyn_ir::ActionProposal& proposal);

}  // namespace halyn_verify
