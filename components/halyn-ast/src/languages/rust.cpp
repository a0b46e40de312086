// Rust: the items at the top of the source file, the functions of impl
// bodies as their methods, and the "use" declarations. Nothing else below the
// root's children is read.
#include "halyn/ast/languages/languages.hpp"

namespace halyn_ast::languages::rust {
namespace {

std::optional<Symbol> extract_function(TSNode node, Preceding before, std::string_view source,
                                       std::optional<std::string_view> parent) {
  auto name = field(node, "name");
  if (!name) return std::nullopt;
  return make_symbol(node, parent ? SymbolKind::method : SymbolKind::function, node_text(*name, source),
                     extract_signature(node, "body", source), extract_doc_comment(before, source), parent);
}

std::optional<Symbol> named_item(TSNode node, Preceding before, std::string_view source, SymbolKind symbol_kind,
                                 std::string signature) {
  auto name = field(node, "name");
  if (!name) return std::nullopt;
  return make_symbol(node, symbol_kind, node_text(*name, source), std::move(signature),
                     extract_doc_comment(before, source));
}

Symbol extract_impl(TSNode node, Preceding before, std::string_view source) {
  auto type = field(node, "type");
  const std::string_view name = type ? node_text(*type, source) : std::string_view("Unknown");
  Symbol impl = make_symbol(node, SymbolKind::impl, name, extract_signature(node, "body", source),
                            extract_doc_comment(before, source));
  if (auto body = field(node, "body")) {
    for_each_child_with_preceding(*body, [&](TSNode child, Preceding child_before) {
      if (kind(child) != "function_item") return;
      if (auto method = extract_function(child, child_before, source, name)) {
        impl.children.push_back(std::move(*method));
      }
    });
  }
  return impl;
}

}  // namespace

Extracted extract(const TSTree* tree, std::string_view source) {
  Extracted out;
  for_each_child_with_preceding(ts_tree_root_node(tree), [&](TSNode child, Preceding before) {
    const Kind child_kind = kind(child);
    std::optional<Symbol> symbol;
    if (child_kind == "function_item") {
      symbol = extract_function(child, before, source, std::nullopt);
    } else if (child_kind == "struct_item") {
      symbol = named_item(child, before, source, SymbolKind::struct_, extract_signature(child, "body", source));
    } else if (child_kind == "enum_item") {
      symbol = named_item(child, before, source, SymbolKind::enum_, extract_signature(child, "body", source));
    } else if (child_kind == "trait_item") {
      symbol = named_item(child, before, source, SymbolKind::trait, extract_signature(child, "body", source));
    } else if (child_kind == "impl_item") {
      symbol = extract_impl(child, before, source);
    } else if (child_kind == "mod_item") {
      if (auto name = field(child, "name")) {
        symbol = named_item(child, before, source, SymbolKind::module, "mod " + std::string(node_text(*name, source)));
      }
    } else if (child_kind == "type_item") {
      symbol = named_item(child, before, source, SymbolKind::type_alias, std::string(node_text(child, source)));
    } else if (child_kind == "const_item" || child_kind == "static_item") {
      symbol = named_item(child, before, source, SymbolKind::variable, extract_signature(child, "value", source));
    } else if (child_kind == "use_declaration") {
      const std::string_view path = without_trailing(without_leading(node_text(child, source), "use "), ';');
      out.imports.push_back(make_import(child, path));
    }
    if (symbol) out.symbols.push_back(std::move(*symbol));
  });
  return out;
}

}  // namespace halyn_ast::languages::rust
