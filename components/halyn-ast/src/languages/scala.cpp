// Scala: the package clause as a module, the imports of the top level as
// written after their keyword, and classes, objects, traits, functions,
// values, variables and type definitions, following type bodies to any
// depth (never function bodies).
#include "halyn/ast/languages/languages.hpp"
#include "halyn/core/text.hpp"

namespace halyn_ast::languages::scala {
namespace {

void extract_type_def(TSNode node, Preceding before, std::string_view source, SymbolKind symbol_kind,
                      const Place& place, NestedWalk& walk) {
  auto name_node = field(node, "name");
  if (!name_node) return;
  const std::string_view name = node_text(*name_node, source);
  auto body = field(node, "body");
  place.symbols->push_back(make_symbol(node, symbol_kind, name, extract_signature(node, "body", source),
                                       extract_doc_comment(before, source), place.parent));
  if (body) walk.descend(*body, Place{&place.symbols->back().children, nullptr, name});
}

std::optional<std::string_view> value_name(TSNode node, std::string_view source) {
  if (auto pattern = field(node, "pattern")) return node_text(*pattern, source);
  if (auto name = field(node, "name")) return node_text(*name, source);
  if (auto identifier = first_child_of_kind(node, "identifier")) return node_text(*identifier, source);
  return std::nullopt;
}

std::optional<std::string_view> type_name(TSNode node, std::string_view source) {
  if (auto name = field(node, "name")) return node_text(*name, source);
  std::optional<std::string_view> found;
  for_each_child(node, [&](TSNode child) {
    if (kind(child) != "identifier" && kind(child) != "type_identifier") return true;
    found = node_text(child, source);
    return false;
  });
  return found;
}

}  // namespace

Extracted extract(const TSTree* tree, std::string_view source) {
  return walk_top_level(tree, [&](TSNode node, Preceding before, const Place& place, NestedWalk& nested) {
    const Kind node_kind = kind(node);
    if (node_kind == "template_body") {
      nested.descend(node, place);
    } else if (node_kind == "val_definition" || node_kind == "var_definition") {
      auto name = value_name(node, source);
      if (!name || name->empty()) return;
      place.symbols->push_back(
          make_symbol(node, SymbolKind::variable, *name,
                      std::string(halyn_core::trim_whitespace(first_line(node_text(node, source)))),
                      extract_doc_comment(before, source), place.parent));
    } else if (node_kind == "package_clause") {
      const std::string_view text = node_text(node, source);
      const std::string_view name = declared_path(text, "package");
      if (name.empty()) return;
      place.symbols->push_back(make_symbol(node, SymbolKind::module, name,
                                           std::string(halyn_core::trim_whitespace(text))));
    } else if (node_kind == "type_definition") {
      auto name = type_name(node, source);
      if (!name) return;
      place.symbols->push_back(make_symbol(node, SymbolKind::type_alias, *name,
                                           std::string(halyn_core::trim_whitespace(node_text(node, source))),
                                           extract_doc_comment(before, source), place.parent));
    } else if (node_kind == "class_definition" || node_kind == "object_definition") {
      extract_type_def(node, before, source, SymbolKind::class_, place, nested);
    } else if (node_kind == "trait_definition") {
      extract_type_def(node, before, source, SymbolKind::trait, place, nested);
    } else if (node_kind == "import_declaration") {
      keep_import(place, make_import(node, declared_path(node_text(node, source), "import")));
    } else if (node_kind == "function_definition") {
      auto name = field(node, "name");
      if (!name) return;
      place.symbols->push_back(make_symbol(node, place.parent ? SymbolKind::method : SymbolKind::function,
                                           node_text(*name, source), extract_signature(node, "body", source),
                                           extract_doc_comment(before, source), place.parent));
    }
  });
}

}  // namespace halyn_ast::languages::scala
