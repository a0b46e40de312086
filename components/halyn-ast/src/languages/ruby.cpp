// Ruby: classes and modules nesting to any depth with their methods and
// constants as children, top-level methods as functions, and top-level
// "require" and "require_relative" calls as imports. Method bodies and
// other statements are never entered; the class and module walk keeps its
// own stack.
#include "halyn/ast/languages/languages.hpp"
#include "halyn/core/text.hpp"

namespace halyn_ast::languages::ruby {
namespace {

std::string header(TSNode node, std::string_view source, bool is_class) {
  if (auto body = field(node, "body")) {
    return std::string(
        halyn_core::trim_whitespace(text_between(ts_node_start_byte(node), ts_node_start_byte(*body), source)));
  }
  const std::string_view text = node_text(node, source);
  return is_class ? std::string(halyn_core::trim_whitespace(first_line(text))) : std::string(text);
}

std::string_view require_path(std::string_view text) {
  while (text.starts_with('(')) text.remove_prefix(1);
  while (text.ends_with(')')) text.remove_suffix(1);
  return without_quotes(halyn_core::trim_whitespace(text));
}

void handle(TSNode node, Preceding before, std::string_view source, const Place& place, NestedWalk& walk) {
  const Kind node_kind = kind(node);
  if (node_kind == "call") {
    auto method = field(node, "method");
    auto arguments = field(node, "arguments");
    if (!method || !arguments) return;
    const std::string_view name = node_text(*method, source);
    if (name != "require" && name != "require_relative") return;
    keep_import(place, make_import(node, require_path(node_text(*arguments, source))));
  } else if (node_kind == "class" || node_kind == "module") {
    auto name_node = field(node, "name");
    if (!name_node) return;
    const std::string_view name = node_text(*name_node, source);
    const bool is_class = node_kind == "class";
    place.symbols->push_back(make_symbol(node, is_class ? SymbolKind::class_ : SymbolKind::module, name,
                                         is_class ? header(node, source, true) : "module " + std::string(name),
                                         extract_doc_comment(before, source), place.parent));
    if (auto body = field(node, "body")) {
      walk.descend(*body, Place{&place.symbols->back().children, nullptr, name});
    }
  } else if (node_kind == "method" || node_kind == "singleton_method") {
    auto name = field(node, "name");
    if (!name) return;
    const bool method = node_kind == "singleton_method" || place.parent.has_value();
    place.symbols->push_back(make_symbol(node, method ? SymbolKind::method : SymbolKind::function,
                                         node_text(*name, source), header(node, source, false),
                                         extract_doc_comment(before, source), place.parent));
  } else if (node_kind == "assignment" || node_kind == "constant_assignment") {
    auto left = field(node, "left");
    if (!left) return;
    const std::string_view name = node_text(*left, source);
    if (name.empty() || name[0] < 'A' || name[0] > 'Z') return;
    place.symbols->push_back(make_symbol(node, SymbolKind::variable, name, std::string(node_text(node, source)),
                                         extract_doc_comment(before, source), place.parent));
  }
}

}  // namespace

void extract_children(TSNode node, std::string_view source, std::vector<Symbol>& symbols,
                      std::vector<Import>& imports, std::optional<std::string_view> parent) {
  walk_children(node, Place{&symbols, &imports, parent},
                [&](TSNode child, Preceding before, const Place& place, NestedWalk& nested) {
                  handle(child, before, source, place, nested);
                });
}

}  // namespace halyn_ast::languages::ruby
