#include "halyn/ast/parse/code_parser.hpp"

#include "halyn/ast/parse/parse.hpp"

namespace halyn_ast {
namespace {

SourceLanguage source_language(halyn_inference::adaptive_router::CodeLanguage language) {
  using halyn_inference::adaptive_router::CodeLanguage;
  switch (language) {
    case CodeLanguage::rust: return SourceLanguage::rust;
    case CodeLanguage::python: return SourceLanguage::python;
    case CodeLanguage::tsx: return SourceLanguage::typescript;
    case CodeLanguage::javascript: return SourceLanguage::javascript;
    case CodeLanguage::go: return SourceLanguage::go;
  }
  return SourceLanguage::rust;
}

}  // namespace

std::optional<std::size_t> CodeParser::parse(std::string_view source,
                                             halyn_inference::adaptive_router::CodeLanguage language) const {
  std::optional<ParsedFile> outline = halyn_ast::parse(source, source_language(language));
  if (!outline) return std::nullopt;
  return outline->symbols.size();
}

}  // namespace halyn_ast
