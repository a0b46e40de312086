// The coarse class of a prompt (`TaskComplexity`), a pure function of its
// text: it sets the capability a model must have and, without a task hint,
// the task a model is scored for; its debug name starts every routing
// reason.
//
// `assess` decides by the first rule that applies:
//   1. code present, or a debugging word ("fix", "repair", "debug",
//      "refactor", "broken", "failing", "error", "bug") → Code;
//   2. more than 500 estimated tokens, or an analysis word ("analyze",
//      "compare", "explain why", "step by step", ..., "comprehensive")
//      → Complex;
//   3. fewer than 30 estimated tokens → Simple;
//   4. a look-up question ("what is", "who is", ..., "define ") → Simple;
//   5. otherwise → Medium.
// Estimated tokens are the words (runs of Unicode White_Space apart) × 1.3,
// truncated. The words are searched in the Unicode lower-case form of the
// prompt, as substrings ("prefix" holds "fix").
//
// Code is present when a complete ```-fenced block (its body from after the
// line feed that follows the opening fence, or right after the fence when
// no line feed follows, up to the next fence), trimmed and not empty, gives
// at least one symbol in Rust, Python, TSX, JavaScript or Go, tried in that
// order through the `CodeSymbolParser` (at most five calls per block, none
// after the first symbol). Only when no complete block exists are the
// markers consulted, case-sensitively on the prompt itself: "```", "fn ",
// "def ", "class ", "import ", "require(", "async fn", "pub fn",
// "function ", "const ", "let ", "var ", "#include", "package ", "impl ".
// So fenced prose is not code, while an unclosed fence is.
//
// Every slice of the prompt starts and ends at an ASCII match or a line
// feed, so none splits a character.
//
// Thread-safety: value type; `assess` is safe from any thread at once when
// the parser is.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "halyn/inference/adaptive_router/code_symbol_parser.hpp"
#include "halyn/inference/schema/model_schema.hpp"

namespace halyn_inference::adaptive_router {

class TaskComplexity {
 public:
  enum Value : std::uint8_t { simple, medium, code, complex };

  constexpr TaskComplexity(Value value) : value_(value) {}
  constexpr operator Value() const { return value_; }

  static TaskComplexity assess(std::string_view prompt, const CodeSymbolParser& parser);

  // Exactly one capability: generate (Simple, Medium), code, or reasoning
  // (Complex).
  std::vector<schema::ModelCapability> required_capabilities() const;

  // "Simple", "Medium", "Code", "Complex": the reasons' spelling.
  std::string_view debug_name() const;

 private:
  Value value_;
};

}  // namespace halyn_inference::adaptive_router
