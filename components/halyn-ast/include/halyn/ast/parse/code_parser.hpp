// The code parser the adaptive router asks whether a fenced block of a
// prompt holds code: the block's outline in the language asked, answered as
// the number of its top-level symbols, none when `parse` is absent. Whoever
// builds an inference engine passes one to `router_services`.
//
// Thread-safety: stateless; `parse` may run on any number of threads at once.
#pragma once

#include "halyn/inference/adaptive_router/code_symbol_parser.hpp"

namespace halyn_ast {

class CodeParser final : public halyn_inference::adaptive_router::CodeSymbolParser {
 public:
  std::optional<std::size_t> parse(std::string_view source,
                                   halyn_inference::adaptive_router::CodeLanguage language) const override;
};

}  // namespace halyn_ast
