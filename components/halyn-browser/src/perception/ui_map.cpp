#include "halyn/browser/perception/ui_map.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "halyn/core/ids.hpp"
#include "halyn/core/text.hpp"
#include "halyn/proto/canonical.hpp"

namespace halyn_browser::perception {

namespace {

struct RoleRow {
  std::string_view ax_role;
  UiRoleKind kind;
};

constexpr std::array kRoleRows{
    RoleRow{"button", UiRoleKind::button},         RoleRow{"pushbutton", UiRoleKind::button},
    RoleRow{"link", UiRoleKind::link},             RoleRow{"weblink", UiRoleKind::link},
    RoleRow{"textbox", UiRoleKind::text_input},    RoleRow{"textarea", UiRoleKind::text_input},
    RoleRow{"combobox", UiRoleKind::text_input},   RoleRow{"textfield", UiRoleKind::text_input},
    RoleRow{"searchfield", UiRoleKind::text_input}, RoleRow{"checkbox", UiRoleKind::checkbox},
    RoleRow{"radio", UiRoleKind::radio},           RoleRow{"radiobutton", UiRoleKind::radio},
    RoleRow{"select", UiRoleKind::dropdown},       RoleRow{"listbox", UiRoleKind::dropdown},
    RoleRow{"popupbutton", UiRoleKind::dropdown},  RoleRow{"menu", UiRoleKind::menu},
    RoleRow{"menubar", UiRoleKind::menu},          RoleRow{"menuitem", UiRoleKind::menu_item},
    RoleRow{"menuitemradio", UiRoleKind::menu_item}, RoleRow{"menuitemcheckbox", UiRoleKind::menu_item},
    RoleRow{"tab", UiRoleKind::tab},               RoleRow{"tabitem", UiRoleKind::tab},
    RoleRow{"sheet", UiRoleKind::dialog},          RoleRow{"dialog", UiRoleKind::dialog},
    RoleRow{"alertdialog", UiRoleKind::dialog},    RoleRow{"img", UiRoleKind::image},
    RoleRow{"image", UiRoleKind::image},           RoleRow{"label", UiRoleKind::text},
    RoleRow{"heading", UiRoleKind::text},          RoleRow{"statictext", UiRoleKind::text},
    RoleRow{"div", UiRoleKind::container},         RoleRow{"group", UiRoleKind::container},
    RoleRow{"generic", UiRoleKind::container},     RoleRow{"section", UiRoleKind::container},
    RoleRow{"webarea", UiRoleKind::container},     RoleRow{"list", UiRoleKind::list},
    RoleRow{"listitem", UiRoleKind::list_item},    RoleRow{"grid", UiRoleKind::table},
    RoleRow{"table", UiRoleKind::table},           RoleRow{"row", UiRoleKind::table_row},
    RoleRow{"tablerow", UiRoleKind::table_row},    RoleRow{"cell", UiRoleKind::table_cell},
    RoleRow{"gridcell", UiRoleKind::table_cell},   RoleRow{"tablecell", UiRoleKind::table_cell},
    RoleRow{"toolbar", UiRoleKind::toolbar},
};

constexpr std::string_view role_code(UiRoleKind kind) {
  switch (kind) {
    case UiRoleKind::button: return "button";
    case UiRoleKind::link: return "link";
    case UiRoleKind::text_input: return "text_input";
    case UiRoleKind::checkbox: return "checkbox";
    case UiRoleKind::radio: return "radio";
    case UiRoleKind::dropdown: return "dropdown";
    case UiRoleKind::menu: return "menu";
    case UiRoleKind::menu_item: return "menu_item";
    case UiRoleKind::tab: return "tab";
    case UiRoleKind::dialog: return "dialog";
    case UiRoleKind::image: return "image";
    case UiRoleKind::text: return "text";
    case UiRoleKind::container: return "container";
    case UiRoleKind::list: return "list";
    case UiRoleKind::list_item: return "list_item";
    case UiRoleKind::table: return "table";
    case UiRoleKind::table_row: return "table_row";
    case UiRoleKind::table_cell: return "table_cell";
    case UiRoleKind::toolbar: return "toolbar";
    case UiRoleKind::other: return "other:";
  }
  return "other:";
}

constexpr std::array<std::string_view, 29> kIconNames{
    "close",  "menu",   "search", "back",  "forward",    "refresh",         "settings", "share",
    "download", "upload", "edit",   "delete", "add",       "remove",          "expand",   "collapse",
    "play",   "pause",  "stop",   "mute",  "unmute",     "fullscreen",      "exit_fullscreen",
    "info",   "help",   "warning", "error", "success",    "unknown",
};

struct GlyphRow {
  std::string_view glyph;
  IconType icon;
};

constexpr std::array kGlyphRows{
    GlyphRow{"\u00D7", IconType::close},         GlyphRow{"\u2715", IconType::close},
    GlyphRow{"\u2716", IconType::close},         GlyphRow{"\u2A2F", IconType::close},
    GlyphRow{"\u2573", IconType::close},         GlyphRow{"\u2630", IconType::menu},
    GlyphRow{"\u2261", IconType::menu},          GlyphRow{"\u2315", IconType::search},
    GlyphRow{"\U0001F50D", IconType::search},    GlyphRow{"\u2190", IconType::back},
    GlyphRow{"\u2039", IconType::back},          GlyphRow{"\u25C0", IconType::back},
    GlyphRow{"\u2192", IconType::forward},       GlyphRow{"\u203A", IconType::forward},
    GlyphRow{"\u25B6", IconType::forward},       GlyphRow{"\u21BB", IconType::refresh},
    GlyphRow{"\u27F3", IconType::refresh},       GlyphRow{"\u2B6E", IconType::refresh},
    GlyphRow{"\u2699", IconType::settings},      GlyphRow{"\u2699\uFE0F", IconType::settings},
    GlyphRow{"\u2B07", IconType::download},      GlyphRow{"\u2193", IconType::download},
    GlyphRow{"\u2B06", IconType::upload},        GlyphRow{"\u2191", IconType::upload},
    GlyphRow{"\u270F", IconType::edit},          GlyphRow{"\u270E", IconType::edit},
    GlyphRow{"\U0001F5D1", IconType::delete_},   GlyphRow{"\U0001F5D1\uFE0F", IconType::delete_},
    GlyphRow{"+", IconType::add},                GlyphRow{"\uFF0B", IconType::add},
    GlyphRow{"-", IconType::remove},             GlyphRow{"\u2212", IconType::remove},
    GlyphRow{"\u2013", IconType::remove},        GlyphRow{"\u02C5", IconType::expand},
    GlyphRow{"\u25BC", IconType::expand},        GlyphRow{"\u2304", IconType::expand},
    GlyphRow{"\u02C4", IconType::collapse},      GlyphRow{"\u25B2", IconType::collapse},
    GlyphRow{"\u2303", IconType::collapse},      GlyphRow{"\u2139", IconType::info},
    GlyphRow{"\u2139\uFE0F", IconType::info},    GlyphRow{"?", IconType::help},
    GlyphRow{"\uFF1F", IconType::help},          GlyphRow{"\u26A0", IconType::warning},
    GlyphRow{"\u26A0\uFE0F", IconType::warning},
};

// The lower-cased label cut at every character that is neither a letter nor
// a digit; no empty words.
std::vector<std::string> label_words(std::string_view label) {
  const std::string lower = halyn_core::to_lowercase(label);
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i < lower.size();) {
    std::size_t length = 0;
    const char32_t c = halyn_core::decode_utf8_at(lower, i, length);
    if (halyn_core::is_alphabetic(c) || halyn_core::is_numeric(c)) {
      word.append(lower, i, length);
    } else if (!word.empty()) {
      words.push_back(std::exchange(word, {}));
    }
    i += length;
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::optional<IconType> icon_from_words(const std::vector<std::string>& words) {
  auto has = [&words](std::string_view w) { return std::ranges::find(words, w) != words.end(); };
  auto any = [&has](std::initializer_list<std::string_view> ws) { return std::ranges::any_of(ws, has); };
  const bool full_screen = has("fullscreen") || (has("full") && has("screen"));
  if (has("exit") && full_screen) return IconType::exit_fullscreen;
  if (full_screen) return IconType::fullscreen;
  struct WordRule {
    std::initializer_list<std::string_view> words;
    IconType icon;
  };
  // In the order the rules are tried: "unmute" before "mute".
  const std::initializer_list<WordRule> rules{
      {{"close", "dismiss"}, IconType::close},      {{"hamburger", "menu"}, IconType::menu},
      {{"search"}, IconType::search},               {{"previous", "back"}, IconType::back},
      {{"forward", "next"}, IconType::forward},     {{"refresh", "reload"}, IconType::refresh},
      {{"settings", "preferences"}, IconType::settings}, {{"share"}, IconType::share},
      {{"download"}, IconType::download},           {{"upload"}, IconType::upload},
      {{"edit"}, IconType::edit},                   {{"delete", "trash"}, IconType::delete_},
      {{"remove"}, IconType::remove},               {{"unmute"}, IconType::unmute},
      {{"mute"}, IconType::mute},                   {{"pause"}, IconType::pause},
      {{"play"}, IconType::play},                   {{"expand"}, IconType::expand},
      {{"collapse"}, IconType::collapse},           {{"help"}, IconType::help},
      {{"info"}, IconType::info},
  };
  for (const WordRule& rule : rules) {
    if (any(rule.words)) return rule.icon;
  }
  return std::nullopt;
}

std::string_view bool_text(bool b) { return b ? "true" : "false"; }
std::string_view optional_bool_text(const std::optional<bool>& b) { return b ? bool_text(*b) : "none"; }

}  // namespace

UiRole UiRole::from_ax_role(std::string_view role) {
  std::string lower = halyn_core::to_lowercase(role);
  for (const RoleRow& row : kRoleRows) {
    if (row.ax_role == lower) return UiRole{row.kind, {}};
  }
  return UiRole{UiRoleKind::other, std::move(lower)};
}

std::string UiRole::to_hash_string() const {
  if (kind == UiRoleKind::other) return fmt::format("other:{}", other);
  return std::string(role_code(kind));
}

bool UiRole::is_interactive() const {
  switch (kind) {
    case UiRoleKind::button:
    case UiRoleKind::link:
    case UiRoleKind::text_input:
    case UiRoleKind::checkbox:
    case UiRoleKind::radio:
    case UiRoleKind::dropdown:
    case UiRoleKind::menu_item:
    case UiRoleKind::tab: return true;
    default: return false;
  }
}

std::string_view icon_name(IconType icon) { return kIconNames[static_cast<std::size_t>(icon)]; }

std::optional<IconType> classify_icon(const std::optional<std::string>& label) {
  if (!label) return std::nullopt;
  const std::string_view trimmed = halyn_core::trim_whitespace(*label);
  if (trimmed.empty()) return std::nullopt;
  for (const GlyphRow& row : kGlyphRows) {
    if (row.glyph == trimmed) return row.icon;
  }
  return icon_from_words(label_words(trimmed));
}

ElementSource ElementSource::fused_of(std::vector<ElementSource> parts) {
  return ElementSource{Kind::fused, std::move(parts)};
}

bool UiElement::is_actionable() const { return role.is_interactive() && enabled && width > 0 && height > 0; }

std::string UiElement::display_label(std::size_t max_chars) const {
  const std::string_view trimmed = label ? halyn_core::trim_whitespace(*label) : std::string_view{};
  if (!trimmed.empty()) {
    const std::string_view whole = halyn_core::leading_characters(trimmed, max_chars);
    if (whole.size() == trimmed.size()) return fmt::format(" \"{}\"", trimmed);
    const std::size_t kept = max_chars < 3 ? 0 : max_chars - 3;
    return fmt::format(" \"{}...\"", halyn_core::leading_characters(trimmed, kept));
  }
  if (icon) return fmt::format(" <icon: {}>", icon_name(*icon));
  return {};
}

UiMap::UiMap(std::string url_in, std::vector<UiElement> elements_in, std::vector<TextBlock> text_blocks_in,
             PageSignals signals_in, Viewport viewport_in, std::string title_in)
    : id(halyn_core::uuid_v4()),
      url(std::move(url_in)),
      elements(std::move(elements_in)),
      text_blocks(std::move(text_blocks_in)),
      title(std::move(title_in)),
      signals(std::move(signals_in)),
      viewport(viewport_in),
      captured_at(halyn_core::DateTime::now()) {
  content_hash = compute_content_hash();
}

const UiElement* UiMap::get_element(std::string_view wanted) const {
  for (const UiElement& element : elements) {
    if (element.id == wanted) return &element;
  }
  return nullptr;
}

std::string UiMap::format_summary() const {
  constexpr std::size_t kWholeLabelBytes = 80;
  constexpr std::size_t kCutLabelBytes = 77;
  constexpr std::size_t kListedElements = 50;
  std::string out;
  if (signals.modal_dialog) out += "\u26A0 Modal dialog present\n";
  if (signals.cookie_banner) out += "\u26A0 Cookie banner present\n";
  if (signals.loading) out += "\u23F3 Page loading...\n";
  out += "\n## Visible Text\n";
  std::vector<std::string_view> written;
  for (const UiElement& element : elements) {
    if (!element.label) continue;
    const std::string_view t = halyn_core::trim_whitespace(*element.label);
    if (t.size() < 2 || std::ranges::find(written, t) != written.end()) continue;
    written.push_back(t);
    out += "  (";
    out += element.role.to_hash_string();
    out += ") ";
    if (t.size() <= kWholeLabelBytes) {
      out += t;
    } else {
      out += halyn_core::utf8_prefix(t, kCutLabelBytes);
      out += "...";
    }
    out += '\n';
  }
  out += "\n## Interactive Elements\n";
  std::size_t actionable = 0;
  for (const UiElement& element : elements) {
    if (!element.is_actionable()) continue;
    if (++actionable > kListedElements) continue;
    out += '[';
    out += element.id;
    out += "] ";
    out += element.role.to_hash_string();
    out += element.display_label(40);
    std::string states;
    auto state = [&states](bool on, std::string_view name) {
      if (!on) return;
      states += ' ';
      states += name;
    };
    state(element.focused, "focused");
    state(element.checked.value_or(false), "checked");
    state(element.expanded.value_or(false), "expanded");
    out += states;
    out += '\n';
  }
  if (actionable > kListedElements) {
    out += fmt::format("  ... and {} more interactive elements\n", actionable - kListedElements);
  }
  return out;
}

std::string UiMap::compute_content_hash() const {
  std::string text;
  for (const UiElement& e : elements) {
    text += e.id;
    text += e.role.to_hash_string();
    if (e.label) text += *e.label;
    fmt::format_to(std::back_inserter(text), "en:{},fo:{},se:{},ch:{},ex:{},ro:{},rq:{}", bool_text(e.enabled),
                   bool_text(e.focused), bool_text(e.selected), optional_bool_text(e.checked),
                   optional_bool_text(e.expanded), bool_text(e.readonly), bool_text(e.required));
  }
  for (const TextBlock& block : text_blocks) text += block.text;
  fmt::format_to(std::back_inserter(text), "mo:{},co:{},er:{},lo:{},sc:{:.2f},ty:{}", bool_text(signals.modal_dialog),
                 bool_text(signals.cookie_banner), bool_text(signals.error), bool_text(signals.loading),
                 signals.scroll_position, signals.page_type.value_or("none"));
  return halyn_proto::canonical::sha256_hex(text);
}

}  // namespace halyn_browser::perception
