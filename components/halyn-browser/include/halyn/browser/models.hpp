// The records that cross the browser's operations: a cookie to set, the
// condition `wait_until` waits for, a key modifier, and one node of the
// page's accessibility tree.
//
// `CookieParam` is read through the record codec from an object (keys
// "name", "value", "domain" required; "path" defaults to "/", the flags to
// false; other keys ignored) or from an array of up to seven values in
// field order, the first three required. Its `same_site` is carried and
// never sent to the browser.
//
// Thread-safety: plain values.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "halyn/core/record.hpp"

namespace halyn_browser {

// The path a cookie gets when none is given: a fresh "/".
std::string default_path();

struct CookieParam {
  std::string name;
  std::string value;
  std::string domain;
  std::string path = "/";
  bool secure = false;
  bool http_only = false;
  std::optional<std::string> same_site;
};

inline const auto& json_record(std::type_identity<CookieParam>) {
  using namespace halyn_core::json;
  static const Record<CookieParam> record("CookieParam", {
      field("name", &CookieParam::name),
      field("value", &CookieParam::value),
      field("domain", &CookieParam::domain),
      field("path", &CookieParam::path).or_else(default_path),
      field("secure", &CookieParam::secure).or_default(),
      field("http_only", &CookieParam::http_only).or_default(),
      field("same_site", &CookieParam::same_site),
  });
  return record;
}

// The conditions `wait_until` polls for.
struct UrlChanged {};
// Some node's name holds the text, compared in lower case.
struct A11yContainsText {
  std::string text;
};
// As `element_exists_a11y(name, role)`.
struct ElementWithName {
  std::string name;
  std::optional<std::string> role;
};
// The document's readyState is "complete".
struct PageLoaded {};
using WaitCondition = std::variant<UrlChanged, A11yContainsText, ElementWithName, PageLoaded>;

enum class Modifier { shift, control, alt, meta };

// One node of a capture (ChromiumBackend::get_accessibility_tree).
struct A11yNode {
  // "ax_" and the node's position in the browser's list.
  std::string id;
  // The browser's role, "unknown" when it gives none that is text.
  std::string role;
  // The browser's own child node ids, not ids of other A11yNodes.
  std::vector<std::string> children;
  // Absent when the browser gives none, a value that is not text, or "".
  std::optional<std::string> name;
  std::optional<std::string> value;
  // CSS pixels of the page; all 0 without a DOM node or a readable box.
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool visible = true;
  bool focused = false;
  bool disabled = false;
};

}  // namespace halyn_browser
