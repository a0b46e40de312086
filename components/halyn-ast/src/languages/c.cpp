// C: top-level functions, prototypes, named structs and enums, typedefs,
// object-like macros and the "#include" lines. Global variables, unions and
// function-like macros give nothing.
#include "languages/c_family.hpp"

#include <algorithm>

#include "halyn/ast/languages/languages.hpp"
#include "halyn/core/text.hpp"

namespace halyn_ast::languages::c_family {

std::optional<std::string_view> find_declarator_name(TSNode node, std::string_view source,
                                                     std::initializer_list<std::string_view> names,
                                                     std::initializer_list<std::string_view> wrappers) {
  auto own_name = [&](TSNode at) -> std::optional<std::string_view> {
    if (auto name = field(at, "name")) return node_text(*name, source);
    return std::nullopt;
  };
  // Declarators nest as deep as the source writes them, so the search is a
  // loop. A wrapper answers with its inner declarator's answer; any other
  // kind falls back to its own "name" when the inner search finds none,
  // innermost first.
  std::vector<TSNode> fallbacks;
  std::optional<std::string_view> found;
  for (;;) {
    const Kind node_kind = kind(node);
    if (std::find(names.begin(), names.end(), node_kind) != names.end()) {
      found = node_text(node, source);
      break;
    }
    auto inner = field(node, "declarator");
    if (!inner) {
      found = own_name(node);
      break;
    }
    if (std::find(wrappers.begin(), wrappers.end(), node_kind) == wrappers.end()) fallbacks.push_back(node);
    node = *inner;
  }
  while (!found && !fallbacks.empty()) {
    found = own_name(fallbacks.back());
    fallbacks.pop_back();
  }
  return found;
}

std::optional<Symbol> extract_struct_or_enum(TSNode node, Preceding before, std::string_view source) {
  auto name_node = field(node, "name");
  if (!name_node) return std::nullopt;
  const std::string_view name = node_text(*name_node, source);
  if (name.empty()) return std::nullopt;
  return make_symbol(node, kind(node) == "enum_specifier" ? SymbolKind::enum_ : SymbolKind::struct_, name,
                     std::string(node_text(node, source)), extract_doc_comment(before, source));
}

std::optional<Symbol> extract_macro(TSNode node, Preceding before, std::string_view source) {
  auto name = field(node, "name");
  if (!name || has_child_of_kind(node, "preproc_params")) return std::nullopt;
  return make_symbol(node, SymbolKind::variable, node_text(*name, source), std::string(node_text(node, source)),
                     extract_doc_comment(before, source));
}

Import extract_include(TSNode node, std::string_view source) {
  auto path = field(node, "path");
  return make_import(node, node_text(path ? *path : node, source));
}

std::optional<Symbol> extract_typedef(TSNode node, Preceding before, std::string_view source, NameSearch search) {
  auto declarator = field(node, "declarator");
  if (!declarator) return std::nullopt;
  auto name = search(*declarator, source);
  if (!name) return std::nullopt;
  return make_symbol(node, SymbolKind::type_alias, *name, std::string(node_text(node, source)),
                     extract_doc_comment(before, source));
}

std::string prototype_signature(TSNode node, std::string_view source) {
  return std::string(halyn_core::trim_whitespace(without_trailing(node_text(node, source), ';')));
}

}  // namespace halyn_ast::languages::c_family

namespace halyn_ast::languages::c {
namespace {

std::optional<std::string_view> find_declarator_name(TSNode node, std::string_view source) {
  return c_family::find_declarator_name(node, source, {"identifier", "type_identifier", "field_identifier"},
                                        {"pointer_declarator", "function_declarator", "parenthesized_declarator"});
}

}  // namespace

Extracted extract(const TSTree* tree, std::string_view source) {
  Extracted out;
  auto append = [&](std::optional<Symbol> symbol) {
    if (symbol) out.symbols.push_back(std::move(*symbol));
  };
  for_each_child_with_preceding(ts_tree_root_node(tree), [&](TSNode child, Preceding before) {
    const Kind child_kind = kind(child);
    if (child_kind == "function_definition") {
      auto declarator = field(child, "declarator");
      if (!declarator) return;
      if (auto name = find_declarator_name(*declarator, source)) {
        out.symbols.push_back(make_symbol(child, SymbolKind::function, *name, extract_signature(child, "body", source),
                                          extract_doc_comment(before, source)));
      }
    } else if (child_kind == "declaration") {
      for_each_child_with_preceding(child, [&](TSNode part, Preceding part_before) {
        if (kind(part) == "enum_specifier" || kind(part) == "struct_specifier") {
          append(c_family::extract_struct_or_enum(part, part_before, source));
        }
      });
      auto declarator = field(child, "declarator");
      if (!declarator || kind(*declarator) != "function_declarator") return;
      if (auto name = find_declarator_name(*declarator, source)) {
        out.symbols.push_back(make_symbol(child, SymbolKind::function, *name,
                                          c_family::prototype_signature(child, source),
                                          extract_doc_comment(before, source)));
      }
    } else if (child_kind == "struct_specifier" || child_kind == "enum_specifier") {
      append(c_family::extract_struct_or_enum(child, before, source));
    } else if (child_kind == "type_definition") {
      append(c_family::extract_typedef(child, before, source, find_declarator_name));
    } else if (child_kind == "preproc_def") {
      append(c_family::extract_macro(child, before, source));
    } else if (child_kind == "preproc_include") {
      out.imports.push_back(c_family::extract_include(child, source));
    }
  });
  return out;
}

}  // namespace halyn_ast::languages::c
