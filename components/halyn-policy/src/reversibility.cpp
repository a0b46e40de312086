#include "halyn/policy/reversibility.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "halyn/core/text.hpp"
#include "halyn/policy/haystack.hpp"
#include "halyn/policy/keyword_tables.hpp"
#include "internal/contains.hpp"

namespace halyn_policy::permission {

using halyn_ir::Action;
using halyn_ir::ActionType;
using halyn_ir::Reversibility;

namespace {

std::string_view trim_path_token(std::string_view piece) {
  const auto first = piece.find_first_not_of(kPathTokenTrim);
  if (first == std::string_view::npos) return {};
  const auto last = piece.find_last_not_of(kPathTokenTrim);
  return piece.substr(first, last - first + 1);
}

// Calls `visit` with each trimmed, non-empty token of `text` until it
// answers true; answers whether one did.
template <class Visit>
bool any_token(std::string_view text, Visit visit) {
  std::size_t start = 0;
  auto flush = [&](std::size_t end) {
    auto token = trim_path_token(text.substr(start, end - start));
    return !token.empty() && visit(token);
  };
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 0;
    const char32_t c = halyn_core::decode_utf8_at(text, i, length);
    if (halyn_core::is_white_space(c)) {
      if (flush(i)) return true;
      start = i + length;
    }
    i += length;
  }
  return flush(text.size());
}

bool mutates(std::string_view haystack) {
  return internal::contains_any(haystack, kMutationTextMarkers) ||
         (haystack.find(kUpdateMarker) != std::string_view::npos &&
          haystack.find(kSetMarker) != std::string_view::npos);
}

bool in_scratch_area(std::string_view token) {
  return std::any_of(kScratchPathPrefixes.begin(), kScratchPathPrefixes.end(),
                     [&](std::string_view prefix) { return token.starts_with(prefix); });
}

Reversibility file_operation(const Action& action, std::string_view haystack) {
  if (any_token(haystack, [](std::string_view t) { return is_absolute_path_token(t) && !in_scratch_area(t); })) {
    return Reversibility::irreversible;
  }
  if (any_token(path_parameter_haystack(action), is_absolute_path_token)) return Reversibility::reversible;
  return Reversibility::irreversible;
}

Reversibility tool_call(const Action& action, std::string_view haystack) {
  const auto segments = action.tool ? name_segments(*action.tool) : std::vector<std::string>();
  const bool compensable_text = internal::contains_any(haystack, kCompensableTextMarkers);
  if (internal::contains_any(haystack, kIrreversibleTextMarkers)) return Reversibility::irreversible;
  const bool irreversible_verb = internal::any_listed(segments, kIrreversibleVerbs);
  const bool compensable_verb = internal::any_listed(segments, kCompensableVerbs);
  if (internal::any_listed(segments, kReadVerbs) && !irreversible_verb && !compensable_verb && !compensable_text &&
      !mutates(haystack)) {
    return Reversibility::reversible;
  }
  if (irreversible_verb) return Reversibility::irreversible;
  if (compensable_verb || compensable_text) return Reversibility::compensable;
  if (internal::any_listed(segments, kFileWords)) return file_operation(action, haystack);
  return Reversibility::irreversible;
}

}  // namespace

bool is_absolute_path_token(std::string_view token) {
  if (token.empty()) return false;
  if (token.starts_with('/') || token.starts_with("\\\\")) return true;
  // Drive letters: the second and third characters, counted as characters.
  std::size_t first = 0;
  halyn_core::decode_utf8_at(token, 0, first);
  if (first >= token.size()) return false;
  return token.size() >= first + 2 && token[first] == ':' && (token[first + 1] == '/' || token[first + 1] == '\\');
}

Reversibility classify_reversibility_with_haystack(const Action& action, std::optional<std::string_view> haystack) {
  if (action.type != ActionType::tool_call) return Reversibility::reversible;
  if (haystack) return tool_call(action, *haystack);
  return tool_call(action, action_haystack(action));
}

}  // namespace halyn_policy::permission
