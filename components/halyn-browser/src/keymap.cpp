#include "halyn/browser/keymap.hpp"

#include <array>

namespace halyn_browser {

namespace {

struct NamedKey {
  std::string_view name;
  std::string_view key;
  std::string_view code;
  std::int64_t key_code;
  std::optional<std::string_view> text;
};

constexpr std::array<NamedKey, 26> kNamedKeys{{
    {"Enter", "Enter", "Enter", 13, "\r"},
    {"Return", "Enter", "Enter", 13, "\r"},
    {"Tab", "Tab", "Tab", 9, std::nullopt},
    {"Escape", "Escape", "Escape", 27, std::nullopt},
    {"Esc", "Escape", "Escape", 27, std::nullopt},
    {"Backspace", "Backspace", "Backspace", 8, std::nullopt},
    {"Delete", "Delete", "Delete", 46, std::nullopt},
    {" ", " ", "Space", 32, " "},
    {"Space", " ", "Space", 32, " "},
    {"Spacebar", " ", "Space", 32, " "},
    {"ArrowUp", "ArrowUp", "ArrowUp", 38, std::nullopt},
    {"Up", "ArrowUp", "ArrowUp", 38, std::nullopt},
    {"ArrowDown", "ArrowDown", "ArrowDown", 40, std::nullopt},
    {"Down", "ArrowDown", "ArrowDown", 40, std::nullopt},
    {"ArrowLeft", "ArrowLeft", "ArrowLeft", 37, std::nullopt},
    {"Left", "ArrowLeft", "ArrowLeft", 37, std::nullopt},
    {"ArrowRight", "ArrowRight", "ArrowRight", 39, std::nullopt},
    {"Right", "ArrowRight", "ArrowRight", 39, std::nullopt},
    {"Home", "Home", "Home", 36, std::nullopt},
    {"End", "End", "End", 35, std::nullopt},
    {"PageUp", "PageUp", "PageUp", 33, std::nullopt},
    {"PageDown", "PageDown", "PageDown", 34, std::nullopt},
    {"Shift", "Shift", "ShiftLeft", 16, std::nullopt},
    {"Control", "Control", "ControlLeft", 17, std::nullopt},
    {"Alt", "Alt", "AltLeft", 18, std::nullopt},
    {"Meta", "Meta", "MetaLeft", 91, std::nullopt},
}};

constexpr std::array<std::string_view, 26> kLetterCodes{
    "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI", "KeyJ", "KeyK", "KeyL", "KeyM",
    "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR", "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX", "KeyY", "KeyZ"};
constexpr std::array<std::string_view, 10> kDigitCodes{"Digit0", "Digit1", "Digit2", "Digit3", "Digit4",
                                                       "Digit5", "Digit6", "Digit7", "Digit8", "Digit9"};

// The byte length of the one UTF-8 scalar value `text` holds, 0 when it
// holds none or more than one.
std::size_t single_scalar_length(std::string_view text) {
  if (text.empty()) return 0;
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  return length == text.size() ? length : 0;
}

}  // namespace

KeyDescriptor describe_key(std::string_view key, bool suppress_text) {
  KeyDescriptor descriptor;
  bool named = false;
  for (const NamedKey& row : kNamedKeys) {
    if (row.name != key) continue;
    descriptor.key = std::string(row.key);
    descriptor.code = row.code;
    descriptor.key_code = row.key_code;
    if (row.text) descriptor.text = std::string(*row.text);
    named = true;
    break;
  }
  if (!named) {
    descriptor.key = std::string(key);
    if (single_scalar_length(key) != 0) {
      descriptor.text = std::string(key);
      const char c = key[0];
      if (key.size() == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
        const char upper = static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
        descriptor.code = kLetterCodes[static_cast<std::size_t>(upper - 'A')];
        descriptor.key_code = upper;
      } else if (key.size() == 1 && c >= '0' && c <= '9') {
        descriptor.code = kDigitCodes[static_cast<std::size_t>(c - '0')];
        descriptor.key_code = c;
      }
    }
  }
  if (suppress_text) descriptor.text.reset();
  return descriptor;
}

std::uint32_t modifier_bit(Modifier modifier) {
  switch (modifier) {
    case Modifier::alt: return 1;
    case Modifier::control: return 2;
    case Modifier::meta: return 4;
    case Modifier::shift: return 8;
  }
  return 0;
}

std::uint32_t modifier_bits(std::span<const Modifier> modifiers) {
  std::uint32_t bits = 0;
  for (Modifier modifier : modifiers) bits |= modifier_bit(modifier);
  return bits;
}

}  // namespace halyn_browser
