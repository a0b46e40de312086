#include "halyn/inference/adaptive_router/code_symbol_parser.hpp"

namespace halyn_inference::adaptive_router {
namespace {

class NoCodeSymbolParser final : public CodeSymbolParser {
 public:
  std::optional<std::size_t> parse(std::string_view, CodeLanguage) const override { return std::nullopt; }
};

}  // namespace

const CodeSymbolParser& no_code_symbol_parser() {
  static const NoCodeSymbolParser parser;
  return parser;
}

}  // namespace halyn_inference::adaptive_router
