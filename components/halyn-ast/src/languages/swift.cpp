// Swift: classes, structures, enumerations and protocols nesting to any
// depth with their members as children, functions (methods inside a type),
// properties, type aliases, and the imports outside type bodies. Names are
// the first child of a given kind; function bodies are never entered.
#include "halyn/ast/languages/languages.hpp"
#include "halyn/core/text.hpp"

namespace halyn_ast::languages::swift {
namespace {

std::optional<std::string_view> find_first_child_of_kind(TSNode node, std::string_view wanted,
                                                         std::string_view source) {
  auto child = first_child_of_kind(node, wanted);
  if (!child) return std::nullopt;
  return node_text(*child, source);
}

// The first "simple_identifier" met depth first through patterns and
// assignable expressions, searched with a stack: patterns nest as deep as
// the source does.
std::optional<std::string_view> find_property_name(TSNode node, std::string_view source) {
  std::vector<std::pair<std::vector<TSNode>, std::size_t>> stack;
  stack.emplace_back(children(node), 0);
  while (!stack.empty()) {
    auto& [nodes, next] = stack.back();
    if (next == nodes.size()) {
      stack.pop_back();
      continue;
    }
    const TSNode child = nodes[next++];
    const Kind child_kind = kind(child);
    if (child_kind == "simple_identifier") return node_text(child, source);
    if (child_kind == "pattern" || child_kind == "directly_assignable_expression") {
      stack.emplace_back(children(child), 0);
    }
  }
  return std::nullopt;
}

std::string signature_up_to(TSNode node, std::optional<TSNode> body, std::string_view source) {
  if (body) {
    return std::string(
        halyn_core::trim_whitespace(text_between(ts_node_start_byte(node), ts_node_start_byte(*body), source)));
  }
  return std::string(halyn_core::trim_whitespace(first_line(node_text(node, source))));
}

std::optional<Symbol> extract_function(TSNode node, Preceding before, std::string_view source,
                                       std::optional<std::string_view> parent) {
  auto name = find_first_child_of_kind(node, "simple_identifier", source);
  if (!name) return std::nullopt;
  auto body = first_child_of_kind(node, "function_body");
  std::string signature =
      body ? signature_up_to(node, body, source) : std::string(halyn_core::trim_whitespace(node_text(node, source)));
  return make_symbol(node, parent ? SymbolKind::method : SymbolKind::function, *name, std::move(signature),
                     extract_doc_comment(before, source), parent);
}

SymbolKind class_kind(TSNode node) {
  SymbolKind found = SymbolKind::class_;
  for_each_child(node, [&](TSNode child) {
    const Kind child_kind = kind(child);
    if (child_kind == "enum") {
      found = SymbolKind::enum_;
    } else if (child_kind == "struct") {
      found = SymbolKind::struct_;
    } else if (child_kind != "class") {
      return true;
    }
    return false;
  });
  return found;
}

// A type with its members: the symbol is appended here and its body walked
// next, with the type's name as parent and its imports dropped.
void extract_type(TSNode node, Preceding before, std::string_view source, SymbolKind symbol_kind,
                  std::optional<TSNode> body, const Place& place, NestedWalk& walk) {
  auto name = find_first_child_of_kind(node, "type_identifier", source);
  if (!name) return;
  place.symbols->push_back(make_symbol(node, symbol_kind, *name, signature_up_to(node, body, source),
                                       extract_doc_comment(before, source), place.parent));
  if (body) walk.descend(*body, Place{&place.symbols->back().children, nullptr, *name});
}

void handle(TSNode node, Preceding before, std::string_view source, const Place& place, NestedWalk& walk) {
  const Kind node_kind = kind(node);
  if (node_kind == "source_file" || node_kind == "class_body" || node_kind == "protocol_body" ||
      node_kind == "enum_class_body") {
    walk.descend(node, place);
  } else if (node_kind == "import_declaration") {
    std::string_view path = halyn_core::trim_whitespace(node_text(node, source));
    if (path.starts_with("import")) path = halyn_core::trim_whitespace(path.substr(6));
    keep_import(place, make_import(node, path));
  } else if (node_kind == "function_declaration" || node_kind == "protocol_function_declaration") {
    if (auto symbol = extract_function(node, before, source, place.parent)) {
      place.symbols->push_back(std::move(*symbol));
    }
  } else if (node_kind == "class_declaration") {
    auto body = first_child_of_kind(node, "class_body");
    if (!body) body = first_child_of_kind(node, "enum_class_body");
    extract_type(node, before, source, class_kind(node), body, place, walk);
  } else if (node_kind == "protocol_declaration") {
    extract_type(node, before, source, SymbolKind::interface, first_child_of_kind(node, "protocol_body"), place,
                 walk);
  } else if (node_kind == "property_declaration") {
    auto name = find_property_name(node, source);
    if (!name) return;
    place.symbols->push_back(make_symbol(node, SymbolKind::variable, *name,
                                         std::string(halyn_core::trim_whitespace(first_line(node_text(node, source)))),
                                         extract_doc_comment(before, source), place.parent));
  } else if (node_kind == "typealias_declaration") {
    auto name = find_first_child_of_kind(node, "type_identifier", source);
    if (!name) return;
    place.symbols->push_back(make_symbol(node, SymbolKind::type_alias, *name,
                                         std::string(halyn_core::trim_whitespace(node_text(node, source))),
                                         extract_doc_comment(before, source), place.parent));
  }
}

}  // namespace

void extract_children(TSNode node, std::string_view source, std::vector<Symbol>& symbols,
                      std::vector<Import>& imports, std::optional<std::string_view> parent) {
  walk_children(node, Place{&symbols, &imports, parent},
                [&](TSNode child, Preceding before, const Place& place, NestedWalk& nested) {
                  handle(child, before, source, place, nested);
                });
}

}  // namespace halyn_ast::languages::swift
