// C#: namespaces (braced or file-scoped) and type declarations nesting to any
// depth with their members as children; methods, constructors, destructors,
// properties, fields and events, delegates and enumerations with their
// members; and each using directive met outside a type body as an import of
// the file. Method bodies and other blocks are never entered; modifiers and
// attributes are not read. The walk keeps its own stack.
#include "halyn/ast/languages/languages.hpp"
#include "halyn/core/text.hpp"

namespace halyn_ast::languages::csharp {
namespace {

std::string trimmed(std::string_view text) { return std::string(halyn_core::trim_whitespace(text)); }

// Up to the field "body", trimmed; without one, the whole text untrimmed.
std::string header(TSNode node, std::string_view source) { return extract_signature(node, "body", source); }

// The text without every trailing ";", then trimmed: a ";" followed by
// white space stays.
std::string without_semicolons(TSNode node, std::string_view source) {
  return trimmed(without_trailing(node_text(node, source), ';'));
}

void append(const Place& place, TSNode node, Preceding before, SymbolKind symbol_kind, std::string_view name,
            std::string signature, std::string_view source) {
  place.symbols->push_back(
      make_symbol(node, symbol_kind, name, std::move(signature), extract_doc_comment(before, source), place.parent));
}

// The namespace's symbol is appended first and what it declares walked next,
// into its children, with the imports of the walk that met it.
void extract_namespace(TSNode node, Preceding before, std::string_view source, const Place& place,
                       NestedWalk& walk) {
  auto name_node = field(node, "name");
  const std::string_view name = name_node ? node_text(*name_node, source) : std::string_view("(anonymous)");
  append(place, node, before, SymbolKind::module, name, "namespace " + std::string(name), source);
  const Place inside{&place.symbols->back().children, place.imports, name};
  if (auto body = field(node, "body")) {
    walk.descend(*body, inside);
    return;
  }
  // Without a body each direct child is walked as a container; the walk
  // handles the last frame pushed first, so they are pushed last to first.
  const Preceding parts = walk.children_of(node);
  for (auto part = parts.rbegin(); part != parts.rend(); ++part) walk.descend(*part, inside);
}

void extract_type_decl(TSNode node, Preceding before, std::string_view source, SymbolKind symbol_kind,
                       const Place& place, NestedWalk& walk) {
  auto name_node = field(node, "name");
  if (!name_node) return;
  const std::string_view name = node_text(*name_node, source);
  append(place, node, before, symbol_kind, name, header(node, source), source);
  if (auto body = field(node, "body")) walk.descend(*body, Place{&place.symbols->back().children, nullptr, name});
}

void extract_enum(TSNode node, Preceding before, std::string_view source, const Place& place) {
  auto name_node = field(node, "name");
  if (!name_node) return;
  const std::string_view name = node_text(*name_node, source);
  Symbol enumeration = make_symbol(node, SymbolKind::enum_, name, header(node, source),
                                   extract_doc_comment(before, source), place.parent);
  if (auto body = field(node, "body")) {
    for_each_child_with_preceding(*body, [&](TSNode member, Preceding member_before) {
      if (kind(member) != "enum_member_declaration") return;
      auto member_name = field(member, "name");
      if (!member_name) return;
      enumeration.children.push_back(make_symbol(member, SymbolKind::variable, node_text(*member_name, source),
                                                 std::string(node_text(member, source)),
                                                 extract_doc_comment(member_before, source), name));
    });
  }
  place.symbols->push_back(std::move(enumeration));
}

void extract_method(TSNode node, Preceding before, std::string_view source, const Place& place) {
  std::optional<std::string_view> name;
  if (auto name_node = field(node, "name")) {
    name = node_text(*name_node, source);
  } else if (kind(node) != "method_declaration") {
    name = first_identifier(node, source);
  }
  if (!name) return;
  const std::string signature =
      field(node, "body") ? header(node, source) : without_semicolons(node, source);
  append(place, node, before, place.parent ? SymbolKind::method : SymbolKind::function, *name, signature, source);
}

// One variable per declarator of each of the declaration's variable
// declarations, all spanning the whole declaration.
void extract_fields(TSNode node, Preceding before, std::string_view source, const Place& place) {
  const std::string signature = without_semicolons(node, source);
  for_each_child(node, [&](TSNode declaration) {
    if (kind(declaration) != "variable_declaration") return;
    for_each_child(declaration, [&](TSNode declarator) {
      if (kind(declarator) != "variable_declarator") return;
      auto name = declared_name(declarator, source);
      if (!name) return;
      append(place, node, before, SymbolKind::variable, *name, signature, source);
    });
  });
}

void handle(TSNode node, Preceding before, std::string_view source, const Place& place, NestedWalk& walk) {
  const Kind node_kind = kind(node);
  if (node_kind == "using_directive") {
    keep_import(place, make_import(node, halyn_core::trim_whitespace(node_text(node, source))));
  } else if (node_kind == "declaration_list" || node_kind == "compilation_unit") {
    walk.descend(node, place);
  } else if (node_kind == "namespace_declaration" || node_kind == "file_scoped_namespace_declaration") {
    extract_namespace(node, before, source, place, walk);
  } else if (node_kind == "class_declaration" || node_kind == "record_declaration") {
    extract_type_decl(node, before, source, SymbolKind::class_, place, walk);
  } else if (node_kind == "struct_declaration") {
    extract_type_decl(node, before, source, SymbolKind::struct_, place, walk);
  } else if (node_kind == "interface_declaration") {
    extract_type_decl(node, before, source, SymbolKind::interface, place, walk);
  } else if (node_kind == "enum_declaration") {
    extract_enum(node, before, source, place);
  } else if (node_kind == "method_declaration" || node_kind == "constructor_declaration" ||
             node_kind == "destructor_declaration") {
    extract_method(node, before, source, place);
  } else if (node_kind == "property_declaration") {
    auto name = field(node, "name");
    if (!name) return;
    append(place, node, before, SymbolKind::variable, node_text(*name, source),
           trimmed(first_line(node_text(node, source))), source);
  } else if (node_kind == "field_declaration" || node_kind == "event_field_declaration") {
    extract_fields(node, before, source, place);
  } else if (node_kind == "delegate_declaration") {
    auto name = field(node, "name");
    if (!name) return;
    append(place, node, before, SymbolKind::type_alias, node_text(*name, source), without_semicolons(node, source),
           source);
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

}  // namespace halyn_ast::languages::csharp
