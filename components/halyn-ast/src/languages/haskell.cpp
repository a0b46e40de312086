// Haskell: the top-level declarations of a module (one function per name,
// with the type signature above it as its signature; data types and
// newtypes with their constructors; classes with their methods; instances;
// type synonyms) and its imports with their qualified aliases.
#include "halyn/ast/languages/languages.hpp"
#include "halyn/core/text.hpp"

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

void extract_class_member(TSNode node, std::string_view source, std::string_view class_name,
                          std::vector<Symbol>& members) {
  if (kind(node) != "signature" && kind(node) != "function") return;
  auto name = declared_name(node, source, {"variable", "identifier", "name"});
  if (!name) return;
  for (const Symbol& member : members) {
    if (member.name == *name) return;
  }
  members.push_back(make_symbol(node, SymbolKind::method, *name, std::string(node_text(node, source)),
                                extract_doc_comment(node, source), class_name));
}

std::string function_signature(TSNode node, std::string_view source) {
  TSNode previous = ts_node_prev_sibling(node);
  while (!ts_node_is_null(previous) && kind(previous) == "comment") previous = ts_node_prev_sibling(previous);
  if (!ts_node_is_null(previous) && kind(previous) == "signature") return std::string(node_text(previous, source));
  return std::string(first_line(node_text(node, source)));
}

std::string_view instance_head(std::string_view line) {
  std::string_view head = halyn_core::trim_whitespace(without_leading(line, "instance"));
  while (head.ends_with("where")) head.remove_suffix(5);
  return halyn_core::trim_whitespace(head);
}

void extract_decl(TSNode node, std::string_view source, std::vector<Symbol>& symbols) {
  const Kind node_kind = kind(node);
  const std::string_view text = node_text(node, source);
  if (node_kind == "function") {
    auto name = declared_name(node, source, {"variable", "identifier"});
    if (!name) return;
    for (const Symbol& symbol : symbols) {
      if (symbol.kind == SymbolKind::function && symbol.name == *name) return;
    }
    symbols.push_back(make_symbol(node, SymbolKind::function, *name, function_signature(node, source),
                                  extract_doc_comment(node, source)));
  } else if (node_kind == "data_type" || node_kind == "newtype") {
    auto name = declared_name(node, source, {"name", "type", "identifier"});
    if (!name) return;
    Symbol type = make_symbol(node, SymbolKind::enum_, *name, std::string(first_line(text)),
                              extract_doc_comment(node, source));
    walk_constructors(node, source, *name, type.children);
    symbols.push_back(std::move(type));
  } else if (node_kind == "class") {
    auto name = declared_name(node, source, {"name", "identifier"});
    if (!name) return;
    Symbol type_class = make_symbol(node, SymbolKind::trait, *name, std::string(first_line(text)),
                                    extract_doc_comment(node, source));
    for_each_child(node, [&](TSNode child) {
      const Kind child_kind = kind(child);
      if (child_kind == "class_declarations" || child_kind == "where" || child_kind == "declarations") {
        for_each_child(child, [&](TSNode member) { extract_class_member(member, source, *name, type_class.children); });
      } else {
        extract_class_member(child, source, *name, type_class.children);
      }
    });
    symbols.push_back(std::move(type_class));
  } else if (node_kind == "instance") {
    const std::string_view line = first_line(text);
    const std::string_view head = instance_head(line);
    if (head.empty()) return;
    symbols.push_back(make_symbol(node, SymbolKind::impl, head, std::string(line), extract_doc_comment(node, source)));
  } else if (node_kind == "type_alias" || node_kind == "type_synomym") {
    auto name = declared_name(node, source, {"name", "type", "identifier"});
    if (!name) return;
    symbols.push_back(
        make_symbol(node, SymbolKind::type_alias, *name, std::string(text), extract_doc_comment(node, source)));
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
  for_each_child(ts_tree_root_node(tree), [&](TSNode child) {
    const Kind child_kind = kind(child);
    if (child_kind == "import") {
      extract_single_import(child, source, out.imports);
    } else if (child_kind == "imports") {
      for_each_child(child, [&](TSNode import) {
        if (kind(import) == "import") extract_single_import(import, source, out.imports);
      });
    } else if (child_kind == "declarations") {
      for_each_child(child, [&](TSNode declaration) { extract_decl(declaration, source, out.symbols); });
    } else if (child_kind == "class" || child_kind == "newtype" || child_kind == "function" ||
               child_kind == "instance" || child_kind == "signature" || child_kind == "data_type" ||
               child_kind == "type_alias" || child_kind == "type_synomym") {
      extract_decl(child, source, out.symbols);
    }
  });
  return out;
}

}  // namespace halyn_ast::languages::haskell
