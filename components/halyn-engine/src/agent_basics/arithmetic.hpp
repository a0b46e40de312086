// Arithmetic expressions over doubles, for the calculate tool.
//
// Grammar, loosest first: sums (+ -), products (* / %), signs (unary + -),
// powers (^, right-associative, so -2^2 is -4 and 2^-1 is 0.5), then numbers
// (decimal, with an optional exponent), parenthesised expressions and names,
// optionally called with comma-separated arguments. Names are offered to a
// resolver first; the evaluator's own functions answer what it leaves.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "halyn/core/error.hpp"

namespace halyn_engine::agent_basics::detail {

enum class ArithErrc {
  unexpected_end,
  unexpected_character,
  too_deep,
  undefined_name,
  undefined_function,
};

constexpr std::string_view error_format(ArithErrc e) {
  switch (e) {
    case ArithErrc::unexpected_end: return "unexpected end of expression";
    case ArithErrc::unexpected_character: return "unexpected '{}' at position {}";
    case ArithErrc::too_deep: return "expression nested more than {} levels deep";
    case ArithErrc::undefined_name: return "undefined name '{}'";
    case ArithErrc::undefined_function: return "undefined function '{}' with {} arguments";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(ArithErrc) { return halyn_core::FailureClass::invalid_input; }

using ArithError = halyn_core::Error<ArithErrc>;

// The value of a name (`called` when it was written with parentheses), or
// nothing to leave it to the evaluator.
using NameResolver = std::function<std::optional<double>(std::string_view name, std::span<const double> arguments,
                                                         bool called)>;

halyn_core::Result<double, ArithError> evaluate(std::string_view expression, const NameResolver& resolver);

}  // namespace halyn_engine::agent_basics::detail
