// Dart: classes, enumerations and mixins with their members as children
// (to any depth), functions and methods by their signatures, type aliases,
// and the import and export directives outside type bodies, their quotes
// removed and an "as" prefix split off as the alias.
#include "halyn/ast/languages/languages.hpp"
#include "halyn/core/text.hpp"

namespace halyn_ast::languages::dart {
namespace {

// Single quotes first, then double quotes, as the directive's rule has it.
std::string_view unquoted(std::string_view text) {
  for (char quote : {'\'', '"'}) {
    while (text.starts_with(quote)) text.remove_prefix(1);
    while (text.ends_with(quote)) text.remove_suffix(1);
  }
  return text;
}

Import directive(TSNode node, std::string_view source) {
  std::string_view text = without_leading(node_text(node, source), "import");
  text = halyn_core::trim_whitespace(without_leading(text, "export"));
  text = halyn_core::trim_whitespace(without_trailing(text, ';'));
  const std::size_t as = text.find(" as ");
  if (as == std::string_view::npos) return make_import(node, unquoted(text));
  const std::string_view alias =
      halyn_core::trim_whitespace(without_trailing(halyn_core::trim_whitespace(text.substr(as + 4)), ';'));
  return make_import(node, unquoted(halyn_core::trim_whitespace(text.substr(0, as))), alias);
}

void extract_function(TSNode node, Preceding before, std::string_view source, const Place& place) {
  TSNode name_source = node;
  if (kind(node) == "method_signature") {
    if (auto inner = first_child_of_kind(node, "function_signature")) name_source = *inner;
  }
  auto name = declared_name(name_source, source);
  if (!name || name->empty()) return;
  place.symbols->push_back(make_symbol(node, place.parent ? SymbolKind::method : SymbolKind::function, *name,
                                       extract_signature(node, "body", source), extract_doc_comment(before, source),
                                       place.parent));
}

// A type with the members of all its bodies: the symbol is appended here
// and the members are walked next, with the type's name as parent and
// their imports dropped.
void extract_class_def(TSNode node, Preceding before, std::string_view source, SymbolKind symbol_kind,
                       const Place& place, NestedWalk& walk) {
  auto name = declared_name(node, source);
  if (!name) return;
  std::optional<std::string> signature;
  std::vector<Met> members;
  for_each_child(node, [&](TSNode child) {
    if (kind(child) != "class_body" && kind(child) != "enum_body") return;
    if (!signature) {
      signature = std::string(halyn_core::trim_whitespace(
          text_between(ts_node_start_byte(node), ts_node_start_byte(child), source)));
    }
    const std::vector<Met> body = NestedWalk::each_of(walk.children_of(child));
    members.insert(members.end(), body.begin(), body.end());
  });
  place.symbols->push_back(make_symbol(node, symbol_kind, *name,
                                       signature ? std::move(*signature) : std::string(node_text(node, source)),
                                       extract_doc_comment(before, source), place.parent));
  walk.descend(std::move(members), Place{&place.symbols->back().children, nullptr, *name});
}

}  // namespace

Extracted extract(const TSTree* tree, std::string_view source) {
  return walk_top_level(tree, [&](TSNode node, Preceding before, const Place& place, NestedWalk& walk) {
    const Kind node_kind = kind(node);
    if (node_kind == "class_body" || node_kind == "declaration" || node_kind == "class_member") {
      walk.descend(node, place);
    } else if (node_kind == "type_alias") {
      std::optional<std::string_view> name;
      if (auto named = field(node, "name")) {
        name = node_text(*named, source);
      } else {
        for_each_child(node, [&](TSNode child) {
          if (kind(child) != "type_identifier" && kind(child) != "identifier") return true;
          name = node_text(child, source);
          return false;
        });
      }
      if (!name) return;
      place.symbols->push_back(make_symbol(node, SymbolKind::type_alias, *name,
                                           std::string(halyn_core::trim_whitespace(node_text(node, source))),
                                           extract_doc_comment(before, source), place.parent));
    } else if (node_kind == "function_signature" || node_kind == "method_signature") {
      extract_function(node, before, source, place);
    } else if (node_kind == "class_definition" || node_kind == "class_declaration") {
      extract_class_def(node, before, source, SymbolKind::class_, place, walk);
    } else if (node_kind == "enum_declaration") {
      extract_class_def(node, before, source, SymbolKind::enum_, place, walk);
    } else if (node_kind == "mixin_declaration") {
      extract_class_def(node, before, source, SymbolKind::trait, place, walk);
    } else if (node_kind == "import_or_export") {
      keep_import(place, directive(node, source));
    }
  });
}

}  // namespace halyn_ast::languages::dart
