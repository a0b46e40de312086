// The UI map: what one perception of a page holds, and what a language model
// is shown of it.
//
// A map holds the elements a model can act on (sorted and numbered "el_0",
// "el_1", … by the converter, ax_converter.hpp), the visible text, a few
// page-level signals and a content hash. The hash condenses what the summary
// could show (ids, roles, labels, states, text blocks, signals) into a
// SHA-256, so two perceptions of an unchanged page hash alike although their
// map ids and capture times differ; boxes, values, confidences, icons,
// sources, the URL and the title stay out of it.
//
// `format_summary` is the text a model reads: warning lines, the distinct
// visible labels, then at most 50 actionable elements with their ids, in a
// layout the model's next click or type step relies on byte for byte.
//
// Thread-safety: plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/datetime.hpp"

namespace halyn_browser::perception {

// The kinds of element; `other` carries the browser's role lower-cased.
enum class UiRoleKind {
  button,
  link,
  text_input,
  checkbox,
  radio,
  dropdown,
  menu,
  menu_item,
  tab,
  dialog,
  image,
  text,
  container,
  list,
  list_item,
  table,
  table_row,
  table_cell,
  toolbar,
  other,
};

struct UiRole {
  UiRoleKind kind = UiRoleKind::other;
  // The lower-cased browser role, for `other` only.
  std::string other;

  // The role lower-cased (Unicode) and looked up exactly: "RootWebArea" is
  // other "rootwebarea", not a container.
  static UiRole from_ax_role(std::string_view role);
  // "button", "text_input", …, or "other:" and the role.
  std::string to_hash_string() const;
  // Button, link, text input, checkbox, radio, dropdown, menu item and tab.
  bool is_interactive() const;

  friend bool operator==(const UiRole&, const UiRole&) = default;
};

enum class IconType {
  close,
  menu,
  search,
  back,
  forward,
  refresh,
  settings,
  share,
  download,
  upload,
  edit,
  delete_,
  add,
  remove,
  expand,
  collapse,
  play,
  pause,
  stop,
  mute,
  unmute,
  fullscreen,
  exit_fullscreen,
  info,
  help,
  warning,
  error,
  success,
  unknown,
};

// "close", "exit_fullscreen", …, as the summary writes it.
std::string_view icon_name(IconType icon);

// What a control's label stands for: the trimmed label compared whole with
// the glyph table, else the first word rule that matches its lower-cased
// words. None for a missing or blank label and for labels no rule knows.
std::optional<IconType> classify_icon(const std::optional<std::string>& label);

// Where an element was seen. `fused` lists its sources in order.
struct ElementSource {
  enum class Kind { accessibility, ocr, fused };
  Kind kind = Kind::accessibility;
  std::vector<ElementSource> parts;

  static ElementSource fused_of(std::vector<ElementSource> parts);
  friend bool operator==(const ElementSource&, const ElementSource&) = default;
};

struct UiElement {
  // "el_" and the element's position in the sorted map.
  std::string id;
  UiRole role;
  std::optional<std::string> label;
  std::optional<std::string> value;
  // Only buttons, links and menu items carry one.
  std::optional<IconType> icon;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool enabled = true;
  bool focused = false;
  bool selected = false;
  std::optional<bool> checked;
  std::optional<bool> expanded;
  bool readonly = false;
  bool required = false;
  // How sure perception is that this is a real control, in [0, 1].
  float confidence = 0;
  ElementSource source;
  // The node the element came from ("ax_" and a number): clicks and typing
  // go through it.
  std::optional<std::string> ax_node_id;
  std::vector<std::string> children;

  // An interactive role, enabled, with a box of some width and height.
  bool is_actionable() const;
  // The label as the summary shows it: ` "label"` (cut to `max_chars`
  // characters with "..."), else ` <icon: name>`, else "".
  std::string display_label(std::size_t max_chars) const;
};

enum class TextSource { accessibility, ocr };

struct TextBlock {
  std::string text;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  float confidence = 0;
  TextSource source = TextSource::accessibility;
};

struct PageSignals {
  // "login", "checkout" or "search_results".
  std::optional<std::string> page_type;
  float scroll_position = 0;
  bool modal_dialog = false;
  bool cookie_banner = false;
  bool error = false;
  bool loading = false;
};

struct Viewport {
  double scale = 1.0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class UiMap {
 public:
  // Draws a fresh v4 UUID, reads the time and hashes the finished map.
  UiMap(std::string url, std::vector<UiElement> elements, std::vector<TextBlock> text_blocks, PageSignals signals,
        Viewport viewport, std::string title);

  // The first element whose id is exactly `id`.
  const UiElement* get_element(std::string_view id) const;

  std::string format_summary() const;
  // 64 lower-case hexadecimal digits.
  std::string compute_content_hash() const;

  std::string id;
  std::string url;
  std::vector<UiElement> elements;
  std::vector<TextBlock> text_blocks;
  std::string content_hash;
  std::string title;
  PageSignals signals;
  Viewport viewport;
  halyn_core::DateTime captured_at;
};

}  // namespace halyn_browser::perception
