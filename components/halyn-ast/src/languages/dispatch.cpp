#include "halyn/ast/languages/languages.hpp"

namespace halyn_ast::languages {

Extracted extract_symbols(SourceLanguage language, const TSTree* tree, std::string_view source) {
  switch (language) {
    case SourceLanguage::rust: return rust::extract(tree, source);
    case SourceLanguage::python: return python::extract(tree, source);
    case SourceLanguage::typescript: return typescript::extract(tree, source);
    case SourceLanguage::javascript: return javascript::extract(tree, source);
    case SourceLanguage::go: return go::extract(tree, source);
    case SourceLanguage::java: return java::extract(tree, source);
    case SourceLanguage::c: return c::extract(tree, source);
    case SourceLanguage::cpp: return cpp::extract(tree, source);
    // Not built: C# has no grammar here, so `parse` never reaches this; the
    // other languages' extractors are yet to come and give empty lists.
    case SourceLanguage::csharp:
    case SourceLanguage::ruby:
    case SourceLanguage::php:
    case SourceLanguage::swift:
    case SourceLanguage::kotlin:
    case SourceLanguage::scala:
    case SourceLanguage::dart:
    case SourceLanguage::zig:
    case SourceLanguage::lua:
    case SourceLanguage::elixir:
    case SourceLanguage::haskell:
    case SourceLanguage::r:
    case SourceLanguage::bash:
    case SourceLanguage::html:
    case SourceLanguage::css:
    case SourceLanguage::json: return {};
  }
  return {};
}

}  // namespace halyn_ast::languages
