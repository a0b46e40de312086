// Kotlin: the package as a module, the imports of the top level as written
// after their keyword, and classes, objects, functions and properties,
// following class bodies to any depth (never function bodies). A class's
// kind is its first "enum", "class" or "interface" keyword child.
#include "halyn/ast/languages/languages.hpp"
#include "halyn/core/text.hpp"

namespace halyn_ast::languages::kotlin {
namespace {

// This grammar puts the "enum" of «enum class» inside the declaration's
// "modifiers" (a "class_modifier"); it counts where it stands, as a direct
// "enum" keyword would.
bool has_enum_modifier(TSNode modifiers, std::string_view source) {
  bool found = false;
  for_each_child(modifiers, [&](TSNode modifier) {
    found = kind(modifier) == "class_modifier" && node_text(modifier, source) == "enum";
    return !found;
  });
  return found;
}

SymbolKind class_kind(TSNode node, std::string_view source) {
  SymbolKind found = SymbolKind::class_;
  for_each_child(node, [&](TSNode child) {
    const Kind child_kind = kind(child);
    if (child_kind == "enum" || (child_kind == "modifiers" && has_enum_modifier(child, source))) {
      found = SymbolKind::enum_;
    } else if (child_kind == "class") {
      found = SymbolKind::class_;
    } else if (child_kind == "interface") {
      found = SymbolKind::interface;
    } else {
      return true;
    }
    return false;
  });
  return found;
}

void extract_class(TSNode node, Preceding before, std::string_view source, SymbolKind symbol_kind,
                   const Place& place, NestedWalk& walk) {
  auto name = declared_name(node, source);
  if (!name) return;
  std::string signature;
  std::vector<Met> members;
  bool signature_set = false;
  for_each_child(node, [&](TSNode child) {
    if (kind(child) != "class_body" && kind(child) != "enum_class_body") return;
    if (!signature_set) {
      signature = std::string(halyn_core::trim_whitespace(
          text_between(ts_node_start_byte(node), ts_node_start_byte(child), source)));
      signature_set = true;
    }
    const std::vector<Met> body = NestedWalk::each_of(walk.children_of(child));
    members.insert(members.end(), body.begin(), body.end());
  });
  if (!signature_set) signature = std::string(node_text(node, source));
  place.symbols->push_back(make_symbol(node, symbol_kind, *name, std::move(signature),
                                       extract_doc_comment(before, source), place.parent));
  walk.descend(std::move(members), Place{&place.symbols->back().children, nullptr, *name});
}

void extract_function(TSNode node, Preceding before, std::string_view source, const Place& place) {
  auto name = declared_name(node, source);
  if (!name) return;
  std::optional<TSNode> body = field(node, "body");
  if (!body) body = first_child_of_kind(node, "function_body");
  std::string signature =
      body ? std::string(halyn_core::trim_whitespace(
                 text_between(ts_node_start_byte(node), ts_node_start_byte(*body), source)))
           : std::string(node_text(node, source));
  place.symbols->push_back(make_symbol(node, place.parent ? SymbolKind::method : SymbolKind::function, *name,
                                       std::move(signature), extract_doc_comment(before, source), place.parent));
}

void extract_property(TSNode node, Preceding before, std::string_view source, const Place& place) {
  std::optional<std::string_view> name;
  if (auto named = field(node, "name")) {
    name = node_text(*named, source);
  } else {
    for_each_child(node, [&](TSNode child) {
      if (kind(child) == "variable_declaration") {
        if (auto identifier = first_child_of_kind(child, "identifier")) {
          name = node_text(*identifier, source);
          return false;
        }
      } else if (kind(child) == "identifier") {
        name = node_text(child, source);
        return false;
      }
      return true;
    });
  }
  if (!name || name->empty()) return;
  place.symbols->push_back(make_symbol(node, SymbolKind::variable, *name,
                                       std::string(halyn_core::trim_whitespace(first_line(node_text(node, source)))),
                                       extract_doc_comment(before, source), place.parent));
}

}  // namespace

Extracted extract(const TSTree* tree, std::string_view source) {
  return walk_top_level(tree, [&](TSNode node, Preceding before, const Place& place, NestedWalk& nested) {
    const Kind node_kind = kind(node);
    if (node_kind == "import") {
      keep_import(place, make_import(node, declared_path(node_text(node, source), "import")));
    } else if (node_kind == "package_header") {
      const std::string_view text = node_text(node, source);
      const std::string_view name = declared_path(text, "package");
      if (name.empty()) return;
      place.symbols->push_back(make_symbol(node, SymbolKind::module, name,
                                           std::string(halyn_core::trim_whitespace(text))));
    } else if (node_kind == "class_declaration") {
      extract_class(node, before, source, class_kind(node, source), place, nested);
    } else if (node_kind == "object_declaration") {
      extract_class(node, before, source, SymbolKind::class_, place, nested);
    } else if (node_kind == "function_declaration") {
      extract_function(node, before, source, place);
    } else if (node_kind == "property_declaration") {
      extract_property(node, before, source, place);
    }
  });
}

}  // namespace halyn_ast::languages::kotlin
