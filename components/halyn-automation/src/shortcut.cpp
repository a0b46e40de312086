#include <fmt/format.h>

#include "halyn/automation/shortcuts.hpp"
#include "halyn/core/text.hpp"

namespace halyn_automation::shortcuts {

namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

Shortcut listed(std::string_view line, bool with_identifiers) {
  if (with_identifiers && line.ends_with(')')) {
    if (auto open = line.rfind(" ("); open != std::string_view::npos) {
      // The final ")" comes after the "(", so the identifier's end never precedes its start.
      const std::size_t id_start = open + 2;
      return {std::string(line.substr(0, open)),
              std::string(line.substr(id_start, line.size() - 1 - id_start))};
    }
  }
  return {std::string(line), std::nullopt};
}

}  // namespace

std::string Shortcut::tool_slug() const {
  std::string slug = "shortcut_";
  for (char c : name) {
    if (is_ascii_alnum(c)) {
      slug += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    } else if (slug.back() != '_') {
      slug += '_';
    }
  }
  while (slug.back() == '_') slug.pop_back();
  return slug;
}

std::string Shortcut::tool_description() const {
  if (identifier) return fmt::format("Run the macOS Shortcut \"{}\" (id={}).", name, *identifier);
  return fmt::format("Run the macOS Shortcut \"{}\".", name);
}

halyn_core::json::Json Shortcut::parameters_schema() const {
  halyn_core::json::Json input = halyn_core::json::Json::object();
  input["type"] = "string";
  input["description"] = "Optional input text passed to the shortcut as Shortcut Input.";
  halyn_core::json::Json schema = halyn_core::json::Json::object();
  schema["type"] = "object";
  schema["properties"]["input"] = std::move(input);
  return schema;
}

std::vector<Shortcut> parse_listing(std::string_view text, bool with_identifiers) {
  std::vector<Shortcut> shortcuts;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    line = halyn_core::trim_whitespace(line);
    if (!line.empty()) shortcuts.push_back(listed(line, with_identifiers));
  }
  return shortcuts;
}

}  // namespace halyn_automation::shortcuts
