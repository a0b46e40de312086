#include "halyn/ast/languages/shared.hpp"

#include <algorithm>

#include "halyn/core/text.hpp"

namespace halyn_ast::languages {

namespace {

// The source the running extraction on this thread knows to be valid UTF-8
// (none: empty with a null data pointer).
thread_local std::string_view valid_source;

bool is_continuation(std::string_view source, std::size_t at) {
  return at < source.size() && (static_cast<unsigned char>(source[at]) & 0xC0) == 0x80;
}

}  // namespace

WholeSourceCheck::WholeSourceCheck(std::string_view source) : previous_(valid_source) {
  valid_source = halyn_core::is_utf8(source) ? source : std::string_view{};
}

WholeSourceCheck::~WholeSourceCheck() { valid_source = previous_; }

std::string_view text_between(std::size_t from, std::size_t to, std::string_view source) {
  from = std::min(from, source.size());
  to = std::clamp(to, from, source.size());
  std::string_view text = source.substr(from, to - from);
  if (valid_source.data() != nullptr && valid_source.data() == source.data() &&
      valid_source.size() == source.size()) {
    return is_continuation(source, from) || is_continuation(source, to) ? std::string_view{} : text;
  }
  return halyn_core::is_utf8(text) ? text : std::string_view{};
}

std::string_view node_text(TSNode node, std::string_view source) {
  return text_between(ts_node_start_byte(node), ts_node_end_byte(node), source);
}

std::optional<TSNode> field(TSNode node, std::string_view name) {
  TSNode child = ts_node_child_by_field_name(node, name.data(), static_cast<std::uint32_t>(name.size()));
  if (ts_node_is_null(child)) return std::nullopt;
  return child;
}

std::string extract_signature(TSNode node, std::string_view body_field, std::string_view source) {
  if (auto body = field(node, body_field)) {
    return std::string(halyn_core::trim_whitespace(
        text_between(ts_node_start_byte(node), ts_node_start_byte(*body), source)));
  }
  return std::string(node_text(node, source));
}

std::optional<std::string> extract_doc_comment(Preceding before, std::string_view source) {
  std::vector<std::string_view> comments;
  for (auto it = before.rbegin(); it != before.rend(); ++it) {
    const TSNode sibling = *it;
    const Kind sibling_kind = kind(sibling);
    if (sibling_kind == "decorator" || sibling_kind == "attribute_item") continue;
    // Dart's grammar names its "///" and "/**" comments "documentation_comment".
    if (sibling_kind != "comment" && sibling_kind != "line_comment" && sibling_kind != "block_comment" &&
        sibling_kind != "documentation_comment") {
      break;
    }
    std::string_view text = node_text(sibling, source);
    if (text.size() < 3) break;
    // A grammar may end a line comment with its line feed (Rust's doc
    // comments do); the comments are joined by one "\n" all the same.
    if (text.ends_with('\n')) text.remove_suffix(text.ends_with("\r\n") ? 2 : 1);
    if (!text.starts_with("///") && !text.starts_with("/**") && !text.starts_with("## ")) break;
    comments.push_back(text);
  }
  if (comments.empty()) return std::nullopt;
  std::string joined;
  for (auto it = comments.rbegin(); it != comments.rend(); ++it) {
    if (!joined.empty()) joined += '\n';
    joined += *it;
  }
  return joined;
}

std::string_view first_line(std::string_view text) {
  const std::size_t feed = text.find('\n');
  if (feed == std::string_view::npos) return text;
  std::string_view line = text.substr(0, feed);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

std::vector<TSNode> children(TSNode node) {
  std::vector<TSNode> all;
  all.reserve(ts_node_child_count(node));
  for_each_child(node, [&](TSNode child) { all.push_back(child); });
  return all;
}

std::optional<TSNode> first_child_of_kind(TSNode node, std::string_view wanted) {
  std::optional<TSNode> found;
  for_each_child(node, [&](TSNode child) {
    if (kind(child) != wanted) return true;
    found = child;
    return false;
  });
  return found;
}

bool has_child_of_kind(TSNode node, std::string_view wanted) { return first_child_of_kind(node, wanted).has_value(); }

std::optional<std::string_view> first_identifier(TSNode node, std::string_view source) {
  auto identifier = first_child_of_kind(node, "identifier");
  if (!identifier) return std::nullopt;
  return node_text(*identifier, source);
}

std::optional<std::string_view> declared_name(TSNode node, std::string_view source) {
  if (auto name = field(node, "name")) return node_text(*name, source);
  return first_identifier(node, source);
}

bool is_upper_snake(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 0;
    const char32_t c = halyn_core::decode_utf8_at(text, i, length);
    if (c != U'_' && !halyn_core::is_uppercase(c)) return false;
    i += std::max<std::size_t>(length, 1);
  }
  return true;
}

std::string_view without_trailing(std::string_view text, char c) {
  while (text.ends_with(c)) text.remove_suffix(1);
  return text;
}

std::string_view without_leading(std::string_view text, std::string_view prefix) {
  if (prefix.empty()) return text;
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

std::string_view declared_path(std::string_view text, std::string_view keyword) {
  text = halyn_core::trim_whitespace(without_leading(text, keyword));
  return halyn_core::trim_whitespace(without_trailing(text, ';'));
}

std::string_view without_quotes(std::string_view text) {
  for (char quote : {'"', '\''}) {
    while (text.starts_with(quote)) text.remove_prefix(1);
    while (text.ends_with(quote)) text.remove_suffix(1);
  }
  return text;
}

Symbol make_symbol(TSNode node, SymbolKind symbol_kind, std::string_view name, std::string signature,
                   std::optional<std::string> doc_comment, std::optional<std::string_view> parent) {
  Symbol symbol;
  symbol.name = std::string(name);
  symbol.signature = std::move(signature);
  symbol.doc_comment = std::move(doc_comment);
  symbol.parent = owned(parent);
  symbol.span = Span::from_node(node);
  symbol.kind = symbol_kind;
  return symbol;
}

Import make_import(TSNode node, std::string_view path, std::optional<std::string_view> alias) {
  return Import{.path = std::string(path), .alias = owned(alias), .span = Span::from_node(node)};
}

}  // namespace halyn_ast::languages
