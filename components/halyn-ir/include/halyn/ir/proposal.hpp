// The unit of work of the whole system: an ordered list of actions.
//
// An `ActionProposal` carries its actions with an id, the name of its
// producer, the moment it was made and free-form context. Planners, agents and
// Python callers hand proposals over as JSON (json::read<ActionProposal>,
// json::write); the proposal checks examine them, the executor runs them, and
// results and lineage records embed them. The position of an action in
// `actions` is its index in the dependency graph. A proposal is a plain value;
// copying it copies every action and the context.
#pragma once

#include <string>
#include <vector>

#include "halyn/core/datetime.hpp"
#include "halyn/core/ids.hpp"
#include "halyn/core/record.hpp"
#include "halyn/ir/action.hpp"

namespace halyn_ir {

// The default id of proposals and actions: 12 lowercase hexadecimal digits.
using halyn_core::short_id;

struct ActionProposal {
  // Used unchanged when given (the empty string included); else a short_id().
  std::string id;
  // Free text naming who produced the proposal.
  std::string source = "unknown";
  std::vector<Action> actions;
  // When the proposal was made; the reading moment when the JSON gives none.
  halyn_core::DateTime timestamp;
  halyn_core::json::JsonMap context;
};

inline const auto& json_record(std::type_identity<ActionProposal>) {
  using namespace halyn_core::json;
  static const Record<ActionProposal> r("ActionProposal", {
      field("id", &ActionProposal::id).or_else(halyn_core::short_id),
      field("source", &ActionProposal::source).or_default(),
      field("actions", &ActionProposal::actions),
      field("timestamp", &ActionProposal::timestamp).or_else(halyn_core::DateTime::now),
      field("context", &ActionProposal::context).or_default(),
  });
  return r;
}

}  // namespace halyn_ir
