// Conditions on run state that must hold before an action runs.
//
// A `Precondition` names one state key, an operator, an operand and a text for
// people; it is read and written as JSON through the record codec. `check_precondition` decides it against a read-only `StateView`: the
// executor uses the live state store (every key known), the proposal checks a
// simulated state in which some keys are unknown until execution.
//
// Operators: eq, neq, gt, gte, lt, lte, contains, exists, not_exists, matched
// exactly. Any other name is accepted when reading and fails only when the
// precondition is evaluated against a known key.
//
// `check_precondition` takes no lock of its own; each call into the view is a
// separate read, so one evaluation is not atomic against concurrent writers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "halyn/core/record.hpp"
#include "halyn/core/text.hpp"

#include "halyn/ir/error.hpp"

namespace halyn_ir {

struct Precondition {
  std::string key;
  // Written and read under the JSON key "operator".
  std::string op = "eq";
  // The operand; an absent operand is JSON null.
  halyn_core::json::Json value;
  // For people only; never used by the evaluation.
  std::string description;
};

inline const auto& json_record(std::type_identity<Precondition>) {
  using namespace halyn_core::json;
  static const Record<Precondition> r("Precondition", {
      field("key", &Precondition::key),
      field("operator", &Precondition::op).or_default(),
      field("value", &Precondition::value).or_default(),
      field("description", &Precondition::description).or_default(),
  });
  return r;
}

// Read-only access to state keys. Implementations must answer each call on its
// own; `is_unknown` is always false for a view over real state.
class StateView {
 public:
  virtual ~StateView() = default;
  // A copy of the key's value; none when the key has no value.
  virtual std::optional<halyn_core::json::Json> get_value(std::string_view key) const = 0;
  // Whether the key has a value (a key holding JSON null has one).
  virtual bool key_exists(std::string_view key) const = 0;
  // Whether the view cannot know the key's value before execution.
  virtual bool is_unknown(std::string_view key) const = 0;
};

// Success, or a failure whose message is for people and validation reports,
// e.g. "'count' is Number(1), need Number(1.0)". Callers do not parse it.
halyn_core::Result<void, IrError> check_precondition(const Precondition& precondition,
                                                     const StateView& view);

// The debug notation of a JSON value used in failure texts: Null, Bool(true),
// Number(1), Number(1.0), String("b"), Array [..], Object {"k": ..}.
std::string debug_notation(const halyn_core::json::Json& value);
// A text quoted as the notation quotes strings: "a\"b" (halyn-core's form
// with its default options).
using halyn_core::debug_quoted;

}  // namespace halyn_ir
