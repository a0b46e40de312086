// CSS: the class and id selectors of top-level rules, media blocks and
// keyframe animations, and the targets of "@import". Rules nested in
// at-rules are not read.
#include "halyn/ast/languages/languages.hpp"
#include "halyn/core/text.hpp"

namespace halyn_ast::languages::css {
namespace {

std::optional<std::string_view> between(std::string_view text, char quote) {
  const std::size_t open = text.find(quote);
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = text.find(quote, open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return text.substr(open + 1, close - open - 1);
}

std::string_view import_path(std::string_view text) {
  if (const std::size_t url = text.find("url("); url != std::string_view::npos) {
    std::string_view rest = text.substr(url + 4);
    while (rest.starts_with('"') || rest.starts_with('\'')) rest.remove_prefix(1);
    const std::size_t end = rest.find_first_of("\"')");
    if (end != std::string_view::npos) return rest.substr(0, end);
  }
  if (auto quoted = between(text, '"')) return *quoted;
  if (auto quoted = between(text, '\'')) return *quoted;
  return text;
}

}  // namespace

Extracted extract(const TSTree* tree, std::string_view source) {
  Extracted out;
  for_each_child(ts_tree_root_node(tree), [&](TSNode child) {
    const Kind child_kind = kind(child);
    const std::string_view text = node_text(child, source);
    if (child_kind == "media_statement") {
      const std::string_view name = halyn_core::trim_whitespace(text.substr(0, text.find('{')));
      out.symbols.push_back(make_symbol(child, SymbolKind::module, name, std::string(name)));
    } else if (child_kind == "keyframes_statement") {
      auto name = first_child_of_kind(child, "keyframes_name");
      if (!name) return;
      const std::string_view name_text = node_text(*name, source);
      out.symbols.push_back(
          make_symbol(child, SymbolKind::function, name_text, "@keyframes " + std::string(name_text)));
    } else if (child_kind == "rule_set") {
      for_each_child(child, [&](TSNode selectors) {
        if (kind(selectors) != "selectors") return;
        std::string_view rest = node_text(selectors, source);
        for (;;) {
          const std::size_t comma = rest.find(',');
          const std::string_view piece = halyn_core::trim_whitespace(rest.substr(0, comma));
          if (piece.starts_with('.') || piece.starts_with('#')) {
            out.symbols.push_back(make_symbol(child, SymbolKind::variable, piece, std::string(piece)));
          }
          if (comma == std::string_view::npos) break;
          rest.remove_prefix(comma + 1);
        }
      });
    } else if (child_kind == "import_statement") {
      out.imports.push_back(make_import(child, import_path(text)));
    }
  });
  return out;
}

}  // namespace halyn_ast::languages::css
