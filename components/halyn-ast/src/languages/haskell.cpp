// Haskell: the top-level declarations of a module (one function per name,
// with the type signature above it as its signature; data types and
// newtypes with their constructors; classes with their methods; instances;
// type synonyms) and its imports with their qualified aliases.
#include "halyn/ast/languages/languages.hpp"
#include "halyn/core/text.hpp"

#include <unordered_set>

namespace halyn_ast::languages::haskell {
namespace {

std::optional<std::string_view> first_child_text(TSNode node, std::string_view source,
                                                 std::initializer_list<std::string_view> kinds) {
  std::optional<std::string_view> found;
  for_each_child(node, [&](TSNode child) {
    if (std::find(kinds.begin(), kinds.end(), kind(child)) == kinds.end()) return true;
    const std::string_view text = node_text(child, source);
    if (text.empty()) return true;
    found = text;
    return false;
  });
  return found;
}

std::optional<std::string_view> declared_name(TSNode node, std::string_view source,
                                              std::initializer_list<std::string_view> kinds) {
  if (auto name = field(node, "name")) return node_text(*name, source);
  return first_child_text(node, source, kinds);
}

// Depth-first, first hit wins; constructor types nest as the source does,
// so the search keeps its own stack.
std::optional<std::string_view> find_constructor_name(TSNode node, std::string_view source) {
  std::vector<TSNode> pending{node};
  while (!pending.empty()) {
    const TSNode at = pending.back();
    pending.pop_back();
    if (kind(at) == "constructor") {
      if (const std::string_view text = node_text(at, source); !text.empty()) return text;
    }
    const std::vector<TSNode> below = children(at);
    pending.insert(pending.end(), below.rbegin(), below.rend());
  }
  return std::nullopt;
}

void walk_constructors(TSNode node, std::string_view source, std::string_view type_name,
                       std::vector<Symbol>& constructors) {
  for_each_child(node, [&](TSNode child) {
    const Kind child_kind = kind(child);
    if (child_kind == "constructors" || child_kind == "data_constructors") {
      walk_constructors(child, source, type_name, constructors);
    } else if (child_kind == "data_constructor" || child_kind == "data_constructor_record") {
      if (auto name = find_constructor_name(child, source)) {
        constructors.push_back(make_symbol(child, SymbolKind::variable, *name, std::string(node_text(child, source)),
                                           std::nullopt, type_name));
      }
    }
  });
}

// The names already listed, so that each is listed once (looked up in
// constant time: a module may define thousands).
using Seen = std::unordered_set<std::string_view>;

void extract_class_member(TSNode node, Preceding before, std::string_view source, std::string_view class_name,
                          std::vector<Symbol>& members, Seen& seen) {
  if (kind(node) != "signature" && kind(node) != "function") return;
  auto name = declared_name(node, source, {"variable", "identifier", "name"});
  if (!name || !seen.insert(*name).second) return;
  members.push_back(make_symbol(node, SymbolKind::method, *name, std::string(node_text(node, source)),
                                extract_doc_comment(before, source), class_name));
}

// The type signature above the function, comments between passed over;
// else the function's first line.
std::string function_signature(TSNode node, Preceding before, std::string_view source) {
  auto previous = before.rbegin();
  while (previous != before.rend() && kind(*previous) == "comment") ++previous;
  if (previous != before.rend() && kind(*previous) == "signature") return std::string(node_text(*previous, source));
  return std::string(first_line(node_text(node, source)));
}

std::string_view instance_head(std::string_view line) {
  std::string_view head = halyn_core::trim_whitespace(without_leading(line, "instance"));
  while (head.ends_with("where")) head.remove_suffix(5);
  return halyn_core::trim_whitespace(head);
}

void extract_decl(TSNode node, Preceding before, std::string_view source, std::vector<Symbol>& symbols,
                  Seen& functions) {
  const Kind node_kind = kind(node);
  const std::string_view text = node_text(node, source);
  if (node_kind == "function") {
    auto name = declared_name(node, source, {"variable", "identifier"});
    if (!name || !functions.insert(*name).second) return;
    symbols.push_back(make_symbol(node, SymbolKind::function, *name, function_signature(node, before, source),
                                  extract_doc_comment(before, source)));
  } else if (node_kind == "data_type" || node_kind == "newtype") {
    auto name = declared_name(node, source, {"name", "type", "identifier"});
    if (!name) return;
    Symbol type = make_symbol(node, SymbolKind::enum_, *name, std::string(first_line(text)),
                              extract_doc_comment(before, source));
    walk_constructors(node, source, *name, type.children);
    symbols.push_back(std::move(type));
  } else if (node_kind == "class") {
    auto name = declared_name(node, source, {"name", "identifier"});
    if (!name) return;
    Symbol type_class = make_symbol(node, SymbolKind::trait, *name, std::string(first_line(text)),
                                    extract_doc_comment(before, source));
    Seen members;
    for_each_child_with_preceding(node, [&](TSNode child, Preceding child_before) {
      const Kind child_kind = kind(child);
      if (child_kind == "class_declarations" || child_kind == "where" || child_kind == "declarations") {
        for_each_child_with_preceding(child, [&](TSNode member, Preceding member_before) {
          extract_class_member(member, member_before, source, *name, type_class.children, members);
        });
      } else {
        extract_class_member(child, child_before, source, *name, type_class.children, members);
      }
    });
    symbols.push_back(std::move(type_class));
  } else if (node_kind == "instance") {
    const std::string_view line = first_line(text);
    const std::string_view head = instance_head(line);
    if (head.empty()) return;
    symbols.push_back(make_symbol(node, SymbolKind::impl, head, std::string(line), extract_doc_comment(before, source)));
  } else if (node_kind == "type_alias" || node_kind == "type_synomym") {
    auto name = declared_name(node, source, {"name", "type", "identifier"});
    if (!name) return;
    symbols.push_back(
        make_symbol(node, SymbolKind::type_alias, *name, std::string(text), extract_doc_comment(before, source)));
  }
}

void extract_single_import(TSNode node, std::string_view source, std::vector<Import>& imports) {
  std::string_view path;
  std::optional<std::string_view> alias;
  bool after_as = false;
  for_each_child(node, [&](TSNode child) {
    const Kind child_kind = kind(child);
    if (child_kind == "as") {
      after_as = true;
    } else if (child_kind == "module") {
      if (after_as) alias = node_text(child, source);
      else if (path.empty()) path = node_text(child, source);
    }
  });
  if (!path.empty()) imports.push_back(make_import(node, path, alias));
}

}  // namespace

Extracted extract(const TSTree* tree, std::string_view source) {
  Extracted out;
  Seen functions;
  for_each_child_with_preceding(ts_tree_root_node(tree), [&](TSNode child, Preceding before) {
    const Kind child_kind = kind(child);
    if (child_kind == "import") {
      extract_single_import(child, source, out.imports);
    } else if (child_kind == "imports") {
      for_each_child(child, [&](TSNode import) {
        if (kind(import) == "import") extract_single_import(import, source, out.imports);
      });
    } else if (child_kind == "declarations") {
      for_each_child_with_preceding(child, [&](TSNode declaration, Preceding declaration_before) {
        extract_decl(declaration, declaration_before, source, out.symbols, functions);
      });
    } else if (child_kind == "class" || child_kind == "newtype" || child_kind == "function" ||
               child_kind == "instance" || child_kind == "signature" || child_kind == "data_type" ||
               child_kind == "type_alias" || child_kind == "type_synomym") {
      extract_decl(child, before, source, out.symbols, functions);
    }
  });
  return out;
}

}  // namespace halyn_ast::languages::haskell
