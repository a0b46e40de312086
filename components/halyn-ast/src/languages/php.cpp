// PHP: namespaces in both forms (a braced block, or a statement governing
// the declarations up to the next namespace statement) collecting their
// declarations; classes, interfaces and traits with their members;
// enumerations, functions, methods, constants and properties; and each
// namespace `use` declaration as an import. Function bodies are never
// entered; the walk keeps its own stack.
#include "halyn/ast/languages/languages.hpp"
#include "halyn/core/text.hpp"

#include <unordered_map>

namespace halyn_ast::languages::php {
namespace {

std::string trimmed(std::string_view text) { return std::string(halyn_core::trim_whitespace(text)); }

std::string header_up_to(TSNode node, TSNode body, std::string_view source) {
  return trimmed(text_between(ts_node_start_byte(node), ts_node_start_byte(body), source));
}

std::string without_semicolons(TSNode node, std::string_view source) {
  return trimmed(without_trailing(node_text(node, source), ';'));
}

bool is_statement_namespace(TSNode node) {
  return kind(node) == "namespace_definition" && !has_child_of_kind(node, "compound_statement");
}

bool is_governed_kind(Kind node_kind) {
  return node_kind == "class_declaration" || node_kind == "interface_declaration" ||
         node_kind == "trait_declaration" || node_kind == "enum_declaration" ||
         node_kind == "function_definition" || node_kind == "const_declaration" ||
         node_kind == "namespace_use_declaration";
}

// The declarations each statement-form namespace governs (its following
// siblings up to the next namespace statement), by the namespace's node.
using Governed = std::unordered_map<const void*, std::vector<Met>>;

// The children a walk visits: the siblings a statement-form namespace
// governs are the namespace's, not the walk's, and are noted in `governed`.
// Each keeps its own siblings ahead of it, those of `node`.
std::vector<Met> walked_children(TSNode node, NestedWalk& walk, Governed& governed) {
  std::vector<Met> walked;
  std::vector<Met>* governing = nullptr;
  for (const Met& child : NestedWalk::each_of(walk.children_of(node))) {
    const Kind child_kind = kind(child.node);
    if (child_kind == "namespace_definition") {
      walked.push_back(child);
      governing = is_statement_namespace(child.node) ? &governed[child.node.id] : nullptr;
    } else if (governing == nullptr) {
      walked.push_back(child);
    } else if (is_governed_kind(child_kind)) {
      governing->push_back(child);
    }
  }
  return walked;
}

void extract_type_decl(TSNode node, Preceding before, std::string_view source, SymbolKind symbol_kind,
                       const Place& place, NestedWalk& walk, Governed& governed) {
  auto name_node = field(node, "name");
  if (!name_node) return;
  const std::string_view name = node_text(*name_node, source);
  auto members = first_child_of_kind(node, "declaration_list");
  place.symbols->push_back(make_symbol(node, symbol_kind, name,
                                       members ? header_up_to(node, *members, source)
                                               : trimmed(first_line(node_text(node, source))),
                                       extract_doc_comment(before, source), place.parent));
  if (members) {
    walk.descend(walked_children(*members, walk, governed), Place{&place.symbols->back().children, nullptr, name});
  }
}

std::optional<Symbol> extract_function(TSNode node, Preceding before, std::string_view source,
                                       std::optional<std::string_view> parent) {
  auto name = field(node, "name");
  if (!name) return std::nullopt;
  auto body = field(node, "body");
  return make_symbol(node, SymbolKind::function, node_text(*name, source),
                     body ? header_up_to(node, *body, source) : std::string(node_text(node, source)),
                     extract_doc_comment(before, source), parent);
}

// A constant element's name: this grammar gives the element's "name" child
// no field label, so the first "name" child stands in for the field.
std::optional<TSNode> const_name(TSNode element) {
  if (auto name = field(element, "name")) return name;
  return first_child_of_kind(element, "name");
}

void extract_const(TSNode node, Preceding before, std::string_view source, std::vector<Symbol>& symbols,
                   std::optional<std::string_view> parent) {
  const std::string signature = without_semicolons(node, source);
  for_each_child(node, [&](TSNode element) {
    if (kind(element) != "const_element") return;
    auto name = const_name(element);
    if (!name) return;
    symbols.push_back(make_symbol(element, SymbolKind::variable, node_text(*name, source), signature,
                                  extract_doc_comment(before, source), parent));
  });
}

void extract_property(TSNode node, Preceding before, std::string_view source, const Place& place) {
  const std::string signature = without_semicolons(node, source);
  for_each_child(node, [&](TSNode element) {
    if (kind(element) != "property_element") return;
    auto name = field(element, "name");
    if (!name || node_text(*name, source).empty()) return;
    place.symbols->push_back(make_symbol(node, SymbolKind::variable, node_text(*name, source), signature,
                                         extract_doc_comment(before, source), place.parent));
  });
}

// The namespace's symbol is appended first and its declarations walked next,
// into its children; their imports are the file's.
void extract_namespace(TSNode node, Preceding before, std::string_view source, std::vector<Symbol>& symbols,
                       std::vector<Import>& file_imports, NestedWalk& walk, Governed& governed) {
  auto name_node = field(node, "name");
  const std::string_view name = name_node ? node_text(*name_node, source) : std::string_view("(anonymous)");
  symbols.push_back(make_symbol(node, SymbolKind::module, name, "namespace " + std::string(name),
                                extract_doc_comment(before, source)));
  const Place inside{&symbols.back().children, &file_imports, name};
  if (auto block = first_child_of_kind(node, "compound_statement")) {
    walk.descend(walked_children(*block, walk, governed), inside);
  } else if (auto found = governed.find(node.id); found != governed.end()) {
    walk.descend(std::move(found->second), inside);
    governed.erase(found);
  }
}

void handle(TSNode node, Preceding before, std::string_view source, const Place& place, NestedWalk& walk,
            std::vector<Import>& file_imports, Governed& governed) {
  const Kind node_kind = kind(node);
  if (node_kind == "program" || node_kind == "declaration_list") {
    walk.descend(walked_children(node, walk, governed), place);
  } else if (node_kind == "class_declaration") {
    extract_type_decl(node, before, source, SymbolKind::class_, place, walk, governed);
  } else if (node_kind == "interface_declaration") {
    extract_type_decl(node, before, source, SymbolKind::interface, place, walk, governed);
  } else if (node_kind == "trait_declaration") {
    extract_type_decl(node, before, source, SymbolKind::trait, place, walk, governed);
  } else if (node_kind == "enum_declaration") {
    extract_type_decl(node, before, source, SymbolKind::enum_, place, walk, governed);
  } else if (node_kind == "function_definition") {
    if (auto symbol = extract_function(node, before, source, place.parent)) {
      place.symbols->push_back(std::move(*symbol));
    }
  } else if (node_kind == "method_declaration") {
    auto name = field(node, "name");
    if (!name) return;
    auto body = field(node, "body");
    place.symbols->push_back(make_symbol(node, place.parent ? SymbolKind::method : SymbolKind::function,
                                         node_text(*name, source),
                                         body ? header_up_to(node, *body, source) : without_semicolons(node, source),
                                         extract_doc_comment(before, source), place.parent));
  } else if (node_kind == "const_declaration") {
    extract_const(node, before, source, *place.symbols, place.parent);
  } else if (node_kind == "property_declaration") {
    extract_property(node, before, source, place);
  } else if (node_kind == "namespace_use_declaration") {
    keep_import(place, make_import(node, halyn_core::trim_whitespace(node_text(node, source))));
  } else if (node_kind == "namespace_definition") {
    extract_namespace(node, before, source, *place.symbols, file_imports, walk, governed);
  }
}

}  // namespace

void extract_children(TSNode node, std::string_view source, std::vector<Symbol>& symbols,
                      std::vector<Import>& imports, std::optional<std::string_view> parent) {
  NestedWalk walk;
  Governed governed;
  walk.descend(walked_children(node, walk, governed), Place{&symbols, &imports, parent});
  walk.run([&](TSNode child, Preceding before, const Place& place, NestedWalk& nested) {
    handle(child, before, source, place, nested, imports, governed);
  });
}

}  // namespace halyn_ast::languages::php
