// Go: top-level functions, methods (the receiver list as parent), types
// (interfaces with their method elements), ungrouped constants and
// variables, and the import declarations, each whole.
#include "halyn/ast/languages/languages.hpp"

namespace halyn_ast::languages::go {
namespace {

SymbolKind type_kind(TSNode type) {
  const Kind type_kind_name = kind(type);
  if (type_kind_name == "interface_type") return SymbolKind::interface;
  if (type_kind_name == "struct_type") return SymbolKind::struct_;
  return SymbolKind::type_alias;
}

void extract_types(TSNode declaration, Preceding before, std::string_view source, std::vector<Symbol>& symbols) {
  for_each_child(declaration, [&](TSNode spec) {
    if (kind(spec) != "type_spec") return;
    auto name_node = field(spec, "name");
    auto type = field(spec, "type");
    if (!name_node || !type) return;
    const std::string_view name = node_text(*name_node, source);
    Symbol symbol = make_symbol(spec, type_kind(*type), name, std::string(node_text(spec, source)),
                                extract_doc_comment(before, source));
    if (symbol.kind == SymbolKind::interface) {
      for_each_child_with_preceding(*type, [&](TSNode element, Preceding element_before) {
        if (kind(element) != "method_elem") return;
        auto method_name = field(element, "name");
        if (!method_name) return;
        symbol.children.push_back(make_symbol(element, SymbolKind::method, node_text(*method_name, source),
                                              std::string(node_text(element, source)),
                                              extract_doc_comment(element_before, source), name));
      });
    }
    symbols.push_back(std::move(symbol));
  });
}

void extract_values(TSNode declaration, std::string_view source, std::vector<Symbol>& symbols) {
  for_each_child_with_preceding(declaration, [&](TSNode spec, Preceding spec_before) {
    const Kind spec_kind = kind(spec);
    if (spec_kind != "const_spec" && spec_kind != "var_spec") return;
    auto name_node = field(spec, "name");
    if (!name_node) return;
    const std::string_view name = node_text(*name_node, source);
    if (name.empty()) return;
    symbols.push_back(make_symbol(spec, SymbolKind::variable, name, std::string(node_text(spec, source)),
                                  extract_doc_comment(spec_before, source)));
  });
}

}  // namespace

Extracted extract(const TSTree* tree, std::string_view source) {
  Extracted out;
  for_each_child_with_preceding(ts_tree_root_node(tree), [&](TSNode child, Preceding before) {
    const Kind child_kind = kind(child);
    if (child_kind == "function_declaration" || child_kind == "method_declaration") {
      auto name = field(child, "name");
      if (!name) return;
      const bool method = child_kind == "method_declaration";
      std::optional<std::string_view> parent;
      if (auto receiver = field(child, "receiver"); method && receiver) parent = node_text(*receiver, source);
      out.symbols.push_back(make_symbol(child, method ? SymbolKind::method : SymbolKind::function,
                                        node_text(*name, source), extract_signature(child, "body", source),
                                        extract_doc_comment(before, source), parent));
    } else if (child_kind == "type_declaration") {
      extract_types(child, before, source, out.symbols);
    } else if (child_kind == "const_declaration" || child_kind == "var_declaration") {
      extract_values(child, source, out.symbols);
    } else if (child_kind == "import_declaration") {
      out.imports.push_back(make_import(child, node_text(child, source)));
    }
  });
  return out;
}

}  // namespace halyn_ast::languages::go
