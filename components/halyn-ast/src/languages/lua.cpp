// Lua: the top level of a chunk (and one level into expression
// statements): functions, methods of module tables (the table as parent),
// assignments and local declarations, and "require" calls as imports. The
// kinds of both grammar generations are accepted, and names are mostly read
// from the statement's text.
#include "halyn/ast/languages/languages.hpp"
#include "halyn/core/text.hpp"

namespace halyn_ast::languages::lua {
namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::optional<std::string_view> extract_require_path(std::string_view text) {
  const std::size_t require = text.find("require");
  if (require == std::string_view::npos) return std::nullopt;
  const std::size_t open = text.find_first_of("\"'", require);
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = text.find(text[open], open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return text.substr(open + 1, close - open - 1);
}

std::string_view without_prefix(std::string_view text, std::string_view prefix) {
  if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

std::optional<std::string_view> extract_var_name_from_text(std::string_view text) {
  text = without_prefix(halyn_core::trim_whitespace(text), "local ");
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  const std::string_view name = halyn_core::trim_whitespace(text.substr(0, equals));
  if (name.empty()) return std::nullopt;
  return name;
}

std::optional<std::string_view> extract_function_name(TSNode node, std::string_view source) {
  if (auto name = field(node, "name")) {
    if (const std::string_view text = node_text(*name, source); !text.empty()) return text;
  }
  std::optional<std::string_view> found;
  for_each_child(node, [&](TSNode child) {
    const Kind child_kind = kind(child);
    const std::string_view text = node_text(child, source);
    if (child_kind == "function_name" || child_kind == "function_name_field" ||
        child_kind == "dot_index_expression" || child_kind == "method_index_expression") {
      found = text;
    } else if ((child_kind == "identifier" || child_kind == "IDENTIFIER") && !text.empty() && text != "local" &&
               text != "function") {
      found = text;
    }
    return !found.has_value();
  });
  if (found) return found;
  std::string_view text = halyn_core::trim_whitespace(node_text(node, source));
  text = without_prefix(without_prefix(text, "local "), "function ");
  const std::size_t open = text.find('(');
  if (open == std::string_view::npos) return std::nullopt;
  const std::string_view name = halyn_core::trim_whitespace(text.substr(0, open));
  if (name.empty()) return std::nullopt;
  return name;
}

std::optional<std::string_view> extract_local_var_name(TSNode node, std::string_view source) {
  if (auto name = field(node, "name")) {
    if (const std::string_view text = node_text(*name, source); !text.empty()) return text;
  }
  std::optional<std::string_view> found;
  for_each_child(node, [&](TSNode child) {
    if (kind(child) != "identifier" && kind(child) != "variable_list") return true;
    const std::string_view text = halyn_core::trim_whitespace(node_text(child, source));
    if (text.empty() || text == "local") return true;
    found = text;
    return false;
  });
  return found;
}

void require_call(TSNode call, std::string_view source, std::vector<Import>& imports) {
  const std::string_view text = halyn_core::trim_whitespace(node_text(call, source));
  if (!text.starts_with("require")) return;
  if (auto path = extract_require_path(text)) imports.push_back(make_import(call, *path));
}

}  // namespace

Extracted extract(const TSTree* tree, std::string_view source) {
  Extracted out;
  for_each_child_with_preceding(ts_tree_root_node(tree), [&](TSNode child, Preceding before) {
    auto symbol = [&](TSNode node, SymbolKind symbol_kind, std::string_view name, std::string signature,
                      std::optional<std::string_view> parent = std::nullopt) {
      out.symbols.push_back(
          make_symbol(node, symbol_kind, name, std::move(signature), extract_doc_comment(before, source), parent));
    };
    const Kind child_kind = kind(child);
    const std::string_view text = node_text(child, source);
    if (child_kind == "assignment" || child_kind == "assignment_statement") {
      const auto name = extract_var_name_from_text(text);
      if (contains(text, "require")) {
        if (auto path = extract_require_path(text)) {
          out.imports.push_back(make_import(child, *path, name));
          return;
        }
      }
      if (!name) return;
      symbol(child, contains(text, "function") ? SymbolKind::function : SymbolKind::variable, *name,
             std::string(first_line(text)));
    } else if (child_kind == "variable_declaration" || child_kind == "local_variable_declaration") {
      auto name = extract_local_var_name(child, source);
      if (!name) name = extract_var_name_from_text(text);
      if (contains(text, "require")) {
        if (auto path = extract_require_path(text)) {
          out.imports.push_back(make_import(child, *path, name));
          return;
        }
      }
      if (!name) return;
      symbol(child, contains(text, "function") && contains(text, "end") ? SymbolKind::function : SymbolKind::variable,
             *name, std::string(first_line(text)));
    } else if (child_kind == "function_call" || child_kind == "function_call_statement") {
      require_call(child, source, out.imports);
    } else if (child_kind == "expression_statement") {
      for_each_child(child, [&](TSNode call) {
        if (kind(call) == "function_call" || kind(call) == "function_call_statement") {
          require_call(call, source, out.imports);
        }
      });
    } else if (child_kind == "local_function" || child_kind == "local_function_definition_statement") {
      if (auto name = extract_function_name(child, source)) {
        symbol(child, SymbolKind::function, *name, extract_signature(child, "body", source));
      }
    } else if (child_kind == "function_declaration") {
      auto full = extract_function_name(child, source);
      if (!full) return;
      const std::size_t first = full->find_first_of(".:");
      const std::size_t last = full->find_last_of(".:");
      const std::optional<std::string_view> parent =
          first == std::string_view::npos ? std::nullopt : std::optional(full->substr(0, first));
      const std::string_view name = last == std::string_view::npos ? *full : full->substr(last + 1);
      symbol(child, contains(*full, ":") ? SymbolKind::method : SymbolKind::function, name,
             extract_signature(child, "body", source), parent);
    }
  });
  return out;
}

}  // namespace halyn_ast::languages::lua
