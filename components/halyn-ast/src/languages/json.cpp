// JSON: the keys of the top-level object, two levels deep; an object value
// is a module of its own keys, any other value a variable whose signature is
// the value as written.
#include "halyn/ast/languages/languages.hpp"

namespace halyn_ast::languages::json {
namespace {

std::string_view without_double_quotes(std::string_view text) {
  while (text.starts_with('"')) text.remove_prefix(1);
  while (text.ends_with('"')) text.remove_suffix(1);
  return text;
}

void extract_object_keys(TSNode object, std::string_view source, std::vector<Symbol>& symbols, bool descend) {
  for_each_child(object, [&](TSNode pair) {
    if (kind(pair) != "pair") return;
    auto key = field(pair, "key");
    if (!key) return;
    const std::string_view name = without_double_quotes(node_text(*key, source));
    auto value = field(pair, "value");
    if (value && kind(*value) == "object") {
      Symbol module = make_symbol(pair, SymbolKind::module, name, "");
      if (descend) extract_object_keys(*value, source, module.children, false);
      symbols.push_back(std::move(module));
      return;
    }
    symbols.push_back(make_symbol(pair, SymbolKind::variable, name,
                                  value ? std::string(node_text(*value, source)) : std::string()));
  });
}

}  // namespace

Extracted extract(const TSTree* tree, std::string_view source) {
  Extracted out;
  for_each_child(ts_tree_root_node(tree), [&](TSNode child) {
    if (kind(child) == "object") extract_object_keys(child, source, out.symbols, true);
  });
  return out;
}

}  // namespace halyn_ast::languages::json
