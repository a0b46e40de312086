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
    case SourceLanguage::kotlin: return kotlin::extract(tree, source);
    case SourceLanguage::scala: return scala::extract(tree, source);
    case SourceLanguage::zig: return zig::extract(tree, source);
    case SourceLanguage::r: return r::extract(tree, source);
    case SourceLanguage::bash: return bash::extract(tree, source);
    case SourceLanguage::lua: return lua::extract(tree, source);
    case SourceLanguage::css: return css::extract(tree, source);
    case SourceLanguage::json: return json::extract(tree, source);
    case SourceLanguage::haskell: return haskell::extract(tree, source);
    case SourceLanguage::dart: return dart::extract(tree, source);
    case SourceLanguage::elixir: return elixir::extract(tree, source);
    case SourceLanguage::html: {
      Extracted out;
      html::visit_node(ts_tree_root_node(tree), source, out.symbols, out.imports);
      return out;
    }
    case SourceLanguage::ruby: {
      Extracted out;
      ruby::extract_children(ts_tree_root_node(tree), source, out.symbols, out.imports, std::nullopt);
      return out;
    }
    case SourceLanguage::php: {
      Extracted out;
      php::extract_children(ts_tree_root_node(tree), source, out.symbols, out.imports, std::nullopt);
      return out;
    }
    case SourceLanguage::swift: {
      Extracted out;
      swift::extract_children(ts_tree_root_node(tree), source, out.symbols, out.imports, std::nullopt);
      return out;
    }
    case SourceLanguage::csharp: {
      Extracted out;
      csharp::extract_children(ts_tree_root_node(tree), source, out.symbols, out.imports, std::nullopt);
      return out;
    }
  }
  return {};
}

}  // namespace halyn_ast::languages
