#include "halyn/ir/json_extract.hpp"

#include "halyn/core/text.hpp"

namespace halyn_ir {
namespace {

constexpr std::string_view kFence = "```";

// The trimmed text between the first occurrence of `opening` and the next
// fence after it; absent when `opening` or the closing fence is missing.
std::optional<std::string_view> fenced_body(std::string_view text, std::string_view opening) {
  const std::size_t start = text.find(opening);
  if (start == std::string_view::npos) return std::nullopt;
  const std::string_view after = text.substr(start + opening.size());
  const std::size_t end = after.find(kFence);
  if (end == std::string_view::npos) return std::nullopt;
  return halyn_core::trim_whitespace(after.substr(0, end));
}

bool starts_with_any(std::optional<std::string_view> body, std::string_view firsts) {
  return body && !body->empty() && firsts.find(body->front()) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> balanced_braces(std::string_view text, char open, char close) {
  const std::size_t start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (escaped) {
      escaped = false;
    } else if (in_string && c == '\\') {
      escaped = true;
    } else if (c == '"') {
      in_string = !in_string;
    } else if (in_string) {
    } else if (c == open) {
      ++depth;
    } else if (c == close && --depth == 0) {
      return std::string(text.substr(start, i - start + 1));
    }
  }
  return std::nullopt;
}

std::optional<std::string> extract_json_object(std::string_view text) {
  if (auto body = fenced_body(text, "```json"); starts_with_any(body, "{")) return std::string(*body);
  if (auto body = fenced_body(text, "```\n"); starts_with_any(body, "{")) return std::string(*body);
  if (auto body = fenced_body(text, kFence); body && body->find('{') != std::string_view::npos) {
    if (auto found = balanced_braces(*body, '{', '}')) return found;
  }
  return balanced_braces(text, '{', '}');
}

std::optional<std::string> extract_json_array(std::string_view text) {
  if (auto body = fenced_body(text, "```json"); starts_with_any(body, "[{")) return std::string(*body);
  if (auto body = fenced_body(text, kFence); starts_with_any(body, "[")) return std::string(*body);
  return balanced_braces(text, '[', ']');
}

}  // namespace halyn_ir
