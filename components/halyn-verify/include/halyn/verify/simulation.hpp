// Predicting what a proposal leaves behind, and comparing two proposals by it.
//
// `simulate` is the verifier's walk with no tool registry and no action limit,
// where an action whose precondition or state dependency fails at its turn
// applies no effect; every tool is assumed to do exactly what its declared
// effects say. `equivalent` simulates two proposals from the same probe
// states and compares the results exactly (1 and 1.0 differ).
//
// Pure; callable from any thread.
#pragma once

#include <optional>
#include <span>

#include "halyn/ir/proposal.hpp"
#include "halyn/verify/static_state.hpp"

namespace halyn_verify {

// The known state after the last action; starts empty without an initial state.
JsonMap simulate(const halyn_ir::ActionProposal& proposal, const JsonMap* initial_state = nullptr);

// Whether both proposals leave equal states from every probe state. Without
// probe states: {} and {"x": 1, "y": 2}. An empty list given is vacuously true.
bool equivalent(const halyn_ir::ActionProposal& first, const halyn_ir::ActionProposal& second,
                std::optional<std::span<const JsonMap>> probe_states = std::nullopt);

}  // namespace halyn_verify
