// Java: the package as a module, the imports without keyword and ";", and
// the top-level types, class-like ones with the methods, constructors and
// fields of their body. Nested, local and anonymous types give nothing;
// modifiers and annotations are not read.
#include "halyn/ast/languages/languages.hpp"
#include "halyn/core/text.hpp"

namespace halyn_ast::languages::java {
namespace {

// `text` without one leading `keyword`, every trailing ";", trimmed.
std::string_view declared_path(std::string_view text, std::string_view keyword) {
  if (text.starts_with(keyword)) text.remove_prefix(keyword.size());
  return halyn_core::trim_whitespace(without_trailing(text, ';'));
}

void extract_class_body_members(TSNode node, std::string_view source, std::string_view type_name,
                                std::vector<Symbol>& members) {
  auto body = field(node, "body");
  if (!body) return;
  for_each_child_with_preceding(*body, [&](TSNode member, Preceding before) {
    const Kind member_kind = kind(member);
    if (member_kind == "method_declaration" || member_kind == "constructor_declaration") {
      auto name = field(member, "name");
      if (!name) return;
      members.push_back(make_symbol(member, SymbolKind::method, node_text(*name, source),
                                    extract_signature(member, "body", source), extract_doc_comment(before, source),
                                    type_name));
    } else if (member_kind == "field_declaration") {
      auto declarator = field(member, "declarator");
      if (!declarator) return;
      auto name = field(*declarator, "name");
      if (!name) return;
      members.push_back(make_symbol(member, SymbolKind::variable, node_text(*name, source),
                                    std::string(node_text(member, source)), extract_doc_comment(before, source),
                                    type_name));
    }
  });
}

}  // namespace

Extracted extract(const TSTree* tree, std::string_view source) {
  Extracted out;
  for_each_child_with_preceding(ts_tree_root_node(tree), [&](TSNode child, Preceding before) {
    const Kind child_kind = kind(child);
    if (child_kind == "package_declaration") {
      const std::string_view text = node_text(child, source);
      out.symbols.push_back(make_symbol(child, SymbolKind::module, declared_path(text, "package "), std::string(text)));
      return;
    }
    if (child_kind == "import_declaration") {
      out.imports.push_back(make_import(child, declared_path(node_text(child, source), "import ")));
      return;
    }
    const bool class_like = child_kind == "class_declaration" || child_kind == "record_declaration";
    const bool interface = child_kind == "interface_declaration";
    const bool annotation = child_kind == "annotation_type_declaration";
    const bool enumeration = child_kind == "enum_declaration";
    if (!class_like && !interface && !annotation && !enumeration) return;
    auto name_node = field(child, "name");
    if (!name_node) return;
    const std::string_view name = node_text(*name_node, source);
    const SymbolKind symbol_kind =
        class_like ? SymbolKind::class_ : enumeration ? SymbolKind::enum_ : SymbolKind::interface;
    Symbol symbol = make_symbol(child, symbol_kind, name, extract_signature(child, "body", source),
                                extract_doc_comment(before, source));
    if (class_like || interface) extract_class_body_members(child, source, name, symbol.children);
    out.symbols.push_back(std::move(symbol));
  });
  return out;
}

}  // namespace halyn_ast::languages::java
