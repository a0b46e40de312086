// Zig: top-level functions, test blocks and variable declarations (a
// struct, an enum or a plain value by what they hold); a declaration bound
// to "@import" is an import whose alias is the declared name.
#include "halyn/ast/languages/languages.hpp"
#include "halyn/core/text.hpp"

namespace halyn_ast::languages::zig {
namespace {

std::optional<std::string_view> find_child_text(TSNode node, std::string_view source) {
  std::optional<std::string_view> found;
  for_each_child(node, [&](TSNode child) {
    if (kind(child) != "identifier") return true;
    const std::string_view text = node_text(child, source);
    if (text.empty()) return true;
    found = text;
    return false;
  });
  return found;
}

std::string_view import_path(std::string_view text) {
  constexpr std::string_view kCall = "@import(\"";
  const std::size_t at = text.find(kCall);
  if (at == std::string_view::npos) return text;
  const std::string_view rest = text.substr(at + kCall.size());
  const std::size_t quote = rest.find('"');
  return quote == std::string_view::npos ? text : rest.substr(0, quote);
}

// The builtin call the declaration binds: a direct child, or (as this
// grammar nests `@import("std").fs`) the object a member is read from.
std::optional<TSNode> bound_builtin(TSNode node) {
  if (auto builtin = first_child_of_kind(node, "builtin_function")) return builtin;
  std::optional<TSNode> member = first_child_of_kind(node, "field_expression");
  while (member) {
    auto object = field(*member, "object");
    if (!object) return std::nullopt;
    if (kind(*object) == "builtin_function") return object;
    member = kind(*object) == "field_expression" ? object : std::nullopt;
  }
  return std::nullopt;
}

std::string test_name(TSNode node, std::string_view source) {
  std::optional<std::string_view> name;
  for_each_child(node, [&](TSNode child) {
    if (kind(child) != "string") return true;
    if (auto content = first_child_of_kind(child, "string_content")) name = node_text(*content, source);
    return !name.has_value();
  });
  return name ? std::string(*name) : std::string("test");
}

}  // namespace

Extracted extract(const TSTree* tree, std::string_view source) {
  Extracted out;
  for_each_child_with_preceding(ts_tree_root_node(tree), [&](TSNode child, Preceding before) {
    const Kind child_kind = kind(child);
    if (child_kind == "function_declaration") {
      auto name = find_child_text(child, source);
      if (!name) return;
      auto block = first_child_of_kind(child, "block");
      std::string signature =
          block ? std::string(halyn_core::trim_whitespace(
                      text_between(ts_node_start_byte(child), ts_node_start_byte(*block), source)))
                : std::string(node_text(child, source));
      out.symbols.push_back(
          make_symbol(child, SymbolKind::function, *name, std::move(signature), extract_doc_comment(before, source)));
    } else if (child_kind == "test_declaration") {
      out.symbols.push_back(make_symbol(child, SymbolKind::function, test_name(child, source),
                                        std::string(first_line(node_text(child, source))),
                                        extract_doc_comment(before, source)));
    } else if (child_kind == "variable_declaration") {
      auto name = find_child_text(child, source);
      if (!name) return;
      const std::string_view text = node_text(child, source);
      auto builtin = bound_builtin(child);
      if (builtin && node_text(*builtin, source).find("@import") != std::string_view::npos) {
        out.imports.push_back(make_import(child, import_path(text), *name));
        return;
      }
      const SymbolKind symbol_kind = has_child_of_kind(child, "struct_declaration") ? SymbolKind::struct_
                                     : has_child_of_kind(child, "enum_declaration") ? SymbolKind::enum_
                                                                                    : SymbolKind::variable;
      out.symbols.push_back(make_symbol(child, symbol_kind, *name, std::string(first_line(text)),
                                        extract_doc_comment(before, source)));
    }
  });
  return out;
}

}  // namespace halyn_ast::languages::zig
