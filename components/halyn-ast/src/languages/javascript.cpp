// JavaScript and TypeScript (read with the TSX grammar) share one walk: the
// root's children, one level into export statements and class bodies.
// Functions, classes with their methods, function-valued and upper-case
// lexical declarations, and the import statements as written; TypeScript
// adds enums, interfaces and type aliases. Modifiers and decorators are not
// read.
#include "halyn/ast/languages/languages.hpp"

namespace halyn_ast::languages::javascript {
namespace {

std::optional<Symbol> extract_function(TSNode node, Preceding before, std::string_view source) {
  auto name = field(node, "name");
  if (!name) return std::nullopt;
  return make_symbol(node, SymbolKind::function, node_text(*name, source), extract_signature(node, "body", source),
                     extract_doc_comment(before, source));
}

std::optional<Symbol> extract_class(TSNode node, Preceding before, std::string_view source) {
  auto name_node = field(node, "name");
  if (!name_node) return std::nullopt;
  const std::string_view name = node_text(*name_node, source);
  Symbol symbol = make_symbol(node, SymbolKind::class_, name, extract_signature(node, "body", source),
                              extract_doc_comment(before, source));
  if (auto body = field(node, "body")) {
    for_each_child_with_preceding(*body, [&](TSNode member, Preceding member_before) {
      if (kind(member) != "method_definition") return;
      auto method_name = field(member, "name");
      if (!method_name) return;
      symbol.children.push_back(make_symbol(member, SymbolKind::method, node_text(*method_name, source),
                                            extract_signature(member, "body", source),
                                            extract_doc_comment(member_before, source), name));
    });
  }
  return symbol;
}

void extract_lexical(TSNode declaration, Preceding before, std::string_view source, std::vector<Symbol>& symbols) {
  for_each_child(declaration, [&](TSNode declarator) {
    if (kind(declarator) != "variable_declarator") return;
    auto name_node = field(declarator, "name");
    auto value = field(declarator, "value");
    if (!name_node || !value) return;
    const std::string_view name = node_text(*name_node, source);
    const Kind value_kind = kind(*value);
    // These grammars name a function expression "function_expression";
    // "function" is the older name.
    if (value_kind == "function" || value_kind == "function_expression" || value_kind == "arrow_function") {
      symbols.push_back(make_symbol(declaration, SymbolKind::function, name,
                                    extract_signature(declaration, "body", source),
                                    extract_doc_comment(before, source)));
    } else if (is_upper_snake(name)) {
      symbols.push_back(make_symbol(declaration, SymbolKind::variable, name,
                                    std::string(node_text(declaration, source)),
                                    extract_doc_comment(before, source)));
    }
  });
}

std::optional<Symbol> extract_type_declaration(TSNode node, Preceding before, std::string_view source) {
  auto name = field(node, "name");
  if (!name) return std::nullopt;
  const Kind node_kind = kind(node);
  if (node_kind == "type_alias_declaration") {
    return make_symbol(node, SymbolKind::type_alias, node_text(*name, source), std::string(node_text(node, source)),
                       extract_doc_comment(before, source));
  }
  return make_symbol(node, node_kind == "enum_declaration" ? SymbolKind::enum_ : SymbolKind::interface,
                     node_text(*name, source), extract_signature(node, "body", source),
                     extract_doc_comment(before, source));
}

}  // namespace

Extracted extract_script(const TSTree* tree, std::string_view source, Dialect dialect) {
  Extracted out;
  auto append = [&](std::optional<Symbol> symbol) {
    if (symbol) out.symbols.push_back(std::move(*symbol));
  };
  auto declaration = [&](TSNode node, Preceding before) {
    const Kind node_kind = kind(node);
    if (node_kind == "class_declaration") append(extract_class(node, before, source));
    else if (node_kind == "function_declaration") append(extract_function(node, before, source));
  };
  for_each_child_with_preceding(ts_tree_root_node(tree), [&](TSNode child, Preceding before) {
    const Kind child_kind = kind(child);
    if (child_kind == "import_statement") {
      out.imports.push_back(make_import(child, node_text(child, source)));
    } else if (child_kind == "export_statement") {
      for_each_child_with_preceding(child, declaration);
    } else if (child_kind == "class_declaration" || child_kind == "function_declaration") {
      declaration(child, before);
    } else if (child_kind == "lexical_declaration") {
      extract_lexical(child, before, source, out.symbols);
    } else if (dialect == Dialect::typescript &&
               (child_kind == "enum_declaration" || child_kind == "interface_declaration" ||
                child_kind == "type_alias_declaration")) {
      append(extract_type_declaration(child, before, source));
    }
  });
  return out;
}

Extracted extract(const TSTree* tree, std::string_view source) {
  return extract_script(tree, source, Dialect::javascript);
}

}  // namespace halyn_ast::languages::javascript

namespace halyn_ast::languages::typescript {

Extracted extract(const TSTree* tree, std::string_view source) {
  return javascript::extract_script(tree, source, javascript::Dialect::typescript);
}

}  // namespace halyn_ast::languages::typescript
