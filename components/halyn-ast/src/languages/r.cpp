// R: top-level assignments ("=", "<-", "<<-", "->", "->>") as functions or
// variables, and "library", "require" and "source" calls as imports; a
// package loaded by assignment is neither.
#include "halyn/ast/languages/languages.hpp"

namespace halyn_ast::languages::r {
namespace {

// Punctuation between arguments; this grammar names the comma "comma".
bool is_separator(std::string_view node_kind) {
  return node_kind == "(" || node_kind == ")" || node_kind == "," || node_kind == "comma";
}

bool extract_call_import(TSNode call, std::string_view source, std::vector<Import>& imports) {
  std::optional<TSNode> function = field(call, "function");
  if (!function && ts_node_child_count(call) > 0) function = ts_node_child(call, 0);
  if (!function) return false;
  const std::string_view name = node_text(*function, source);
  if (name != "library" && name != "require" && name != "source") return false;
  std::optional<TSNode> arguments = field(call, "arguments");
  if (!arguments) arguments = first_child_of_kind(call, "arguments");
  if (!arguments) return false;
  bool found = false;
  for_each_child(*arguments, [&](TSNode child) {
    const Kind child_kind = kind(child);
    if (is_separator(child_kind)) return true;
    std::string_view candidate;
    if (child_kind == "argument") {
      for_each_child(child, [&](TSNode part) {
        const Kind part_kind = kind(part);
        if (part_kind != "(" && part_kind != ")" && part_kind != "=") candidate = node_text(part, source);
      });
    } else {
      candidate = node_text(child, source);
    }
    candidate = without_quotes(candidate);
    if (candidate.empty()) return true;
    imports.push_back(make_import(call, candidate));
    found = true;
    return false;
  });
  return found;
}

std::string extract_params(TSNode function, std::string_view source) {
  if (auto parameters = field(function, "parameters")) return std::string(node_text(*parameters, source));
  if (auto parameters = first_child_of_kind(function, "parameters")) return std::string(node_text(*parameters, source));
  const std::string_view text = node_text(function, source);
  const std::size_t open = text.find('(');
  const std::size_t close = text.find(')');
  // A first ")" before the first "(" gives "()" as a missing one does.
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return "()";
  return std::string(text.substr(open, close - open + 1));
}

void extract_assignment(TSNode node, Preceding before, std::string_view source, std::vector<Symbol>& symbols) {
  if (ts_node_child_count(node) < 3) return;
  const std::string_view op = node_text(ts_node_child(node, 1), source);
  std::uint32_t name_index = 0;
  std::uint32_t value_index = 2;
  if (op == "->" || op == "->>") std::swap(name_index, value_index);
  else if (op != "=" && op != "<-" && op != "<<-") return;
  const TSNode name_node = ts_node_child(node, name_index);
  const TSNode value = ts_node_child(node, value_index);
  const std::string_view name = node_text(name_node, source);
  if (name.empty()) return;
  if (kind(value) == "function_definition") {
    symbols.push_back(make_symbol(node, SymbolKind::function, name,
                                  std::string(name) + " " + std::string(op) + " function" +
                                      extract_params(value, source),
                                  extract_doc_comment(before, source)));
    return;
  }
  if (kind(value) == "call") {
    std::vector<Import> scratch;
    if (extract_call_import(value, source, scratch)) return;
  }
  symbols.push_back(make_symbol(node, SymbolKind::variable, name, std::string(first_line(node_text(node, source))),
                                extract_doc_comment(before, source)));
}

}  // namespace

Extracted extract(const TSTree* tree, std::string_view source) {
  Extracted out;
  for_each_child_with_preceding(ts_tree_root_node(tree), [&](TSNode child, Preceding before) {
    if (kind(child) == "call") extract_call_import(child, source, out.imports);
    else if (kind(child) == "binary_operator") extract_assignment(child, before, source, out.symbols);
  });
  return out;
}

}  // namespace halyn_ast::languages::r
