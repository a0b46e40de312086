// The code parser the router asks whether a fenced block of a prompt really
// holds code. Its implementation (grammars, what counts as a symbol) belongs
// to the code outline component above this one (`halyn_ast::CodeParser`),
// which the engine builder gives the router unless told otherwise.
// `no_code_symbol_parser()` never produces a result, so with it every fenced
// block counts as prose.
//
// Thread-safety: `parse` may be called from any thread at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace halyn_inference::adaptive_router {

// The grammars the router tries, in the order it tries them.
enum class CodeLanguage : std::uint8_t { rust, python, tsx, javascript, go };

class CodeSymbolParser {
 public:
  virtual ~CodeSymbolParser() = default;
  // The number of symbols `source` defines when parsed as `language`; none
  // when the grammar cannot be set or no tree comes out.
  virtual std::optional<std::size_t> parse(std::string_view source, CodeLanguage language) const = 0;
};

// The parser that never produces a result.
const CodeSymbolParser& no_code_symbol_parser();

}  // namespace halyn_inference::adaptive_router
