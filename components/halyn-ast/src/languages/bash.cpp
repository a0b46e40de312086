// Bash: functions, variable assignments (those of "export", "readonly",
// "local" and "declare" sharing the command's first line as signature) and
// "source" and "." commands as imports, at the top of the script only.
#include "halyn/ast/languages/languages.hpp"
#include "halyn/core/text.hpp"

namespace halyn_ast::languages::bash {
namespace {

std::optional<Symbol> extract_variable(TSNode node, Preceding before, std::string_view source) {
  std::string_view name;
  if (auto named = field(node, "name")) {
    name = node_text(*named, source);
  } else {
    const std::string_view text = node_text(node, source);
    name = halyn_core::trim_whitespace(text.substr(0, text.find('=')));
  }
  if (name.empty()) return std::nullopt;
  return make_symbol(node, SymbolKind::variable, name, std::string(first_line(node_text(node, source))),
                     extract_doc_comment(before, source));
}

void extract_source_command(TSNode command, std::string_view source, std::vector<Import>& imports) {
  std::optional<TSNode> name = field(command, "name");
  if (!name && ts_node_child_count(command) > 0) name = ts_node_child(command, 0);
  if (!name) return;
  const std::string_view command_name = node_text(*name, source);
  if (command_name != "." && command_name != "source") return;
  std::optional<TSNode> path = field(command, "argument");
  if (!path) {
    bool passed = false;
    for_each_child(command, [&](TSNode child) {
      if (!passed) {
        passed = node_text(child, source) == command_name;
        return true;
      }
      const Kind child_kind = kind(child);
      if (child_kind != "word" && child_kind != "string" && child_kind != "raw_string" &&
          child_kind != "concatenation" && child_kind != "string_content" && child_kind != "simple_expansion") {
        return true;
      }
      path = child;
      return false;
    });
  }
  if (!path) return;
  const std::string_view text = without_quotes(node_text(*path, source));
  if (!text.empty()) imports.push_back(make_import(command, text));
}

}  // namespace

Extracted extract(const TSTree* tree, std::string_view source) {
  Extracted out;
  for_each_child_with_preceding(ts_tree_root_node(tree), [&](TSNode child, Preceding before) {
    const Kind child_kind = kind(child);
    if (child_kind == "command") {
      extract_source_command(child, source, out.imports);
    } else if (child_kind == "function_definition") {
      std::optional<TSNode> name = field(child, "name");
      if (!name) name = first_child_of_kind(child, "word");
      if (!name) return;
      out.symbols.push_back(make_symbol(child, SymbolKind::function, node_text(*name, source),
                                        std::string(first_line(node_text(child, source))),
                                        extract_doc_comment(before, source)));
    } else if (child_kind == "variable_assignment") {
      if (auto variable = extract_variable(child, before, source)) out.symbols.push_back(std::move(*variable));
    } else if (child_kind == "declaration_command") {
      const std::string signature(first_line(node_text(child, source)));
      for_each_child_with_preceding(child, [&](TSNode assignment, Preceding assignment_before) {
        if (kind(assignment) != "variable_assignment") return;
        auto variable = extract_variable(assignment, assignment_before, source);
        if (!variable) return;
        variable->signature = signature;
        out.symbols.push_back(std::move(*variable));
      });
    }
  });
  return out;
}

}  // namespace halyn_ast::languages::bash
