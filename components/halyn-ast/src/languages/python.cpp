// Python: top-level classes with their methods, top-level functions,
// module-level constants (upper-case names) and the import statements.
// Nested classes and functions, and imports below the top, are not seen.
#include "halyn/ast/languages/languages.hpp"

namespace halyn_ast::languages::python {
namespace {

// The string that opens the body, quotes included; else the "## " comments
// directly above the definition.
std::optional<std::string> extract_docstring(TSNode node, Preceding before, std::string_view source) {
  auto body = field(node, "body");
  if (!body || ts_node_child_count(*body) == 0) return std::nullopt;
  const TSNode first = ts_node_child(*body, 0);
  if (kind(first) == "expression_statement") {
    if (ts_node_child_count(first) == 0) return std::nullopt;
    const TSNode expression = ts_node_child(first, 0);
    if (kind(expression) == "string") return std::string(node_text(expression, source));
  }
  return extract_doc_comment(before, source);
}

std::optional<Symbol> extract_function(TSNode node, Preceding before, std::string_view source,
                                       std::optional<std::string_view> parent) {
  auto name = field(node, "name");
  if (!name) return std::nullopt;
  std::string signature = extract_signature(node, "body", source);
  // Only the nearest decorator joins the signature.
  if (auto previous = previous_sibling(before); previous && kind(*previous) == "decorator") {
    signature = std::string(node_text(*previous, source)) + "\n" + signature;
  }
  return make_symbol(node, parent ? SymbolKind::method : SymbolKind::function, node_text(*name, source),
                     std::move(signature), extract_docstring(node, before, source), parent);
}

std::optional<Symbol> extract_class(TSNode node, Preceding before, std::string_view source) {
  auto name_node = field(node, "name");
  if (!name_node) return std::nullopt;
  const std::string_view name = node_text(*name_node, source);
  Symbol symbol = make_symbol(node, SymbolKind::class_, name, extract_signature(node, "body", source),
                              extract_docstring(node, before, source));
  auto add_method = [&](TSNode function, Preceding function_before) {
    if (auto method = extract_function(function, function_before, source, name)) {
      symbol.children.push_back(std::move(*method));
    }
  };
  if (auto body = field(node, "body")) {
    for_each_child_with_preceding(*body, [&](TSNode child, Preceding child_before) {
      const Kind child_kind = kind(child);
      if (child_kind == "function_definition") {
        add_method(child, child_before);
      } else if (child_kind == "decorated_definition") {
        for_each_child_with_preceding(child, [&](TSNode inner, Preceding inner_before) {
          if (kind(inner) == "function_definition") add_method(inner, inner_before);
        });
      }
    });
  }
  return symbol;
}

void extract_constants(TSNode statement, std::string_view source, std::vector<Symbol>& symbols) {
  for_each_child(statement, [&](TSNode child) {
    if (kind(child) != "assignment") return;
    auto left = field(child, "left");
    if (!left) return;
    const std::string_view name = node_text(*left, source);
    if (name.empty() || !is_upper_snake(name)) return;
    symbols.push_back(make_symbol(child, SymbolKind::variable, name, std::string(node_text(child, source))));
  });
}

}  // namespace

Extracted extract(const TSTree* tree, std::string_view source) {
  Extracted out;
  auto append = [&](std::optional<Symbol> symbol) {
    if (symbol) out.symbols.push_back(std::move(*symbol));
  };
  for_each_child_with_preceding(ts_tree_root_node(tree), [&](TSNode child, Preceding before) {
    const Kind child_kind = kind(child);
    if (child_kind == "class_definition") {
      append(extract_class(child, before, source));
    } else if (child_kind == "function_definition") {
      append(extract_function(child, before, source, std::nullopt));
    } else if (child_kind == "decorated_definition") {
      for_each_child_with_preceding(child, [&](TSNode inner, Preceding inner_before) {
        if (kind(inner) == "function_definition") append(extract_function(inner, inner_before, source, std::nullopt));
        else if (kind(inner) == "class_definition") append(extract_class(inner, inner_before, source));
      });
    } else if (child_kind == "expression_statement") {
      extract_constants(child, source, out.symbols);
    } else if (child_kind == "import_statement" || child_kind == "import_from_statement") {
      out.imports.push_back(make_import(child, node_text(child, source)));
    }
  });
  return out;
}

}  // namespace halyn_ast::languages::python
