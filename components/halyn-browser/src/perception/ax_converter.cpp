#include "halyn/browser/perception/ax_converter.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "halyn/core/text.hpp"

namespace halyn_browser::perception {

namespace {

constexpr std::array<std::string_view, 5> kContainerRoles{"div", "group", "generic", "section", "webarea"};

bool is_nameless_container(const A11yNode& node) {
  if (node.name) return false;
  return std::ranges::find(kContainerRoles, halyn_core::to_lowercase(node.role)) != kContainerRoles.end();
}

// Orders a before b on one key: false for equal values and for a NaN, so
// that the next key decides.
constexpr int compare_key(double a, double b) {
  if (a < b) return -1;
  if (b < a) return 1;
  return 0;
}

}  // namespace

std::vector<UiElement> AxConverter::convert(const std::vector<A11yNode>& nodes) const {
  std::vector<UiElement> elements;
  elements.reserve(nodes.size());
  for (const A11yNode& node : nodes) {
    if (!(node.width >= min_element_size_ && node.height >= min_element_size_)) continue;
    if (is_nameless_container(node)) continue;
    elements.push_back(convert_node(node));
  }
  std::ranges::stable_sort(elements, [](const UiElement& a, const UiElement& b) {
    const bool ia = a.role.is_interactive();
    const bool ib = b.role.is_interactive();
    if (ia != ib) return ia;
    if (const int by_y = compare_key(a.y, b.y); by_y != 0) return by_y < 0;
    return compare_key(a.x, b.x) < 0;
  });
  for (std::size_t i = 0; i < elements.size(); ++i) elements[i].id = "el_" + std::to_string(i);
  return elements;
}

UiElement AxConverter::convert_node(const A11yNode& node) {
  UiElement element;
  element.role = UiRole::from_ax_role(node.role);
  const UiRoleKind kind = element.role.kind;
  if (kind == UiRoleKind::button || kind == UiRoleKind::link || kind == UiRoleKind::menu_item) {
    element.icon = classify_icon(node.name);
  }
  float confidence = node.name ? 0.95f : 0.9f;
  if (node.visible) confidence += 0.02f;
  if (node.disabled) confidence -= 0.05f;
  if (std::min(node.width, node.height) < 10.0) confidence -= 0.1f;
  if (node.x == 0 && node.y == 0) confidence -= 0.05f;
  if (kind == UiRoleKind::container || kind == UiRoleKind::other) confidence -= 0.05f;
  element.confidence = std::clamp(confidence, 0.0f, 1.0f);
  element.label = node.name;
  element.value = node.value;
  element.x = node.x;
  element.y = node.y;
  element.width = node.width;
  element.height = node.height;
  element.enabled = !node.disabled;
  element.focused = node.focused;
  element.ax_node_id = node.id;
  element.children = node.children;
  return element;
}

}  // namespace halyn_browser::perception
