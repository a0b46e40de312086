#include "halyn/browser/script/operations.hpp"

#include "halyn/core/text.hpp"

namespace halyn_browser::script {

std::string_view BrowseOp::name() const {
  static constexpr std::string_view kNames[] = {"navigate", "observe",     "click",       "type",
                                                "scroll",   "keypress",    "wait",        "set_cookies",
                                                "set_extra_headers",       "set_local_storage"};
  return kNames[index()];
}

std::optional<WaitCondition> parse_wait_condition(std::string_view text) {
  constexpr std::string_view kElementWithName = "element_with_name:";
  constexpr std::string_view kContainsText = "a11y_contains_text:";
  if (text == "page_loaded") return PageLoaded{};
  if (text == "url_changed") return UrlChanged{};
  if (text.starts_with(kElementWithName)) {
    return ElementWithName{std::string(text.substr(kElementWithName.size())), std::nullopt};
  }
  if (text.starts_with(kContainsText)) {
    return A11yContainsText{std::string(text.substr(kContainsText.size()))};
  }
  return std::nullopt;
}

std::vector<Modifier> map_modifiers(const std::vector<std::string>& names) {
  std::vector<Modifier> modifiers;
  for (const std::string& name : names) {
    const std::string lower = halyn_core::to_lowercase(name);
    if (lower == "shift") {
      modifiers.push_back(Modifier::shift);
    } else if (lower == "ctrl" || lower == "control") {
      modifiers.push_back(Modifier::control);
    } else if (lower == "alt") {
      modifiers.push_back(Modifier::alt);
    } else if (lower == "cmd" || lower == "meta" || lower == "command") {
      modifiers.push_back(Modifier::meta);
    }
  }
  return modifiers;
}

}  // namespace halyn_browser::script
