// HTML: script, style and template blocks as modules, every element with a
// quoted "id" as a variable named by it, and external scripts and linked
// resources as imports. The walk enters every element, as deep as the
// document nests them, by a tree cursor rather than by recursion.
#include "halyn/ast/languages/languages.hpp"
#include "halyn/core/text.hpp"

namespace halyn_ast::languages::html {

std::optional<std::string_view> find_attribute_value(TSNode start_tag, std::string_view attribute,
                                                     std::string_view source) {
  std::optional<std::string_view> value;
  for_each_child(start_tag, [&](TSNode child) {
    if (kind(child) != "attribute") return true;
    auto name = first_child_of_kind(child, "attribute_name");
    if (!name || node_text(*name, source) != attribute) return true;
    auto quoted = first_child_of_kind(child, "quoted_attribute_value");
    if (!quoted) return true;
    value = without_quotes(node_text(*quoted, source));
    return false;
  });
  return value;
}

namespace {

void element_start(TSNode node, TSNode start, std::string_view source, Extracted& out) {
  auto tag_name = first_child_of_kind(start, "tag_name");
  const std::string tag = tag_name ? halyn_core::to_lowercase(node_text(*tag_name, source)) : std::string();
  if (tag == "template") {
    out.symbols.push_back(make_symbol(node, SymbolKind::module, "template", ""));
  } else if (tag == "link") {
    if (auto href = find_attribute_value(start, "href", source)) out.imports.push_back(make_import(node, *href));
  }
  if (auto id = find_attribute_value(start, "id", source)) {
    out.symbols.push_back(make_symbol(node, SymbolKind::variable, *id, "<" + tag + ">"));
  }
}

// Handles one node of the walk, whose parent is of kind `parent_kind`; true
// when the walk enters it.
bool visit(TSNode node, Kind parent_kind, std::string_view source, Extracted& out) {
  const Kind node_kind = kind(node);
  // Past some depth the grammar gives up building elements and leaves their
  // start tags loose in error nodes: such a tag stands for its element.
  if (node_kind == "start_tag" && !(parent_kind == "element")) {
    element_start(node, node, source, out);
    return false;
  }
  if (node_kind == "script_element") {
    auto start = first_child_of_kind(node, "start_tag");
    auto src = start ? find_attribute_value(*start, "src", source) : std::nullopt;
    if (src) out.imports.push_back(make_import(node, *src));
    else out.symbols.push_back(make_symbol(node, SymbolKind::module, "script", ""));
    return false;
  }
  if (node_kind == "style_element") {
    out.symbols.push_back(make_symbol(node, SymbolKind::module, "style", ""));
    return false;
  }
  if (node_kind != "element") return true;
  if (auto start = first_child_of_kind(node, "start_tag")) element_start(node, *start, source, out);
  return true;
}

}  // namespace

void visit_node(TSNode node, std::string_view source, std::vector<Symbol>& symbols, std::vector<Import>& imports) {
  Extracted out{std::move(symbols), std::move(imports)};
  struct Cursor {
    TSTreeCursor cursor;
    ~Cursor() { ts_tree_cursor_delete(&cursor); }
  } walk{ts_tree_cursor_new(node)};
  // The kinds of the nodes entered, down to the current one's parent: the
  // walk ends when it climbs back to `node`.
  std::vector<Kind> parents{kind(node)};
  if (ts_tree_cursor_goto_first_child(&walk.cursor)) {
    for (;;) {
      const TSNode current = ts_tree_cursor_current_node(&walk.cursor);
      if (visit(current, parents.back(), source, out) && ts_tree_cursor_goto_first_child(&walk.cursor)) {
        parents.push_back(kind(current));
        continue;
      }
      while (!ts_tree_cursor_goto_next_sibling(&walk.cursor)) {
        parents.pop_back();
        if (parents.empty() || !ts_tree_cursor_goto_parent(&walk.cursor)) break;
      }
      if (parents.empty()) break;
    }
  }
  symbols = std::move(out.symbols);
  imports = std::move(out.imports);
}

}  // namespace halyn_ast::languages::html
