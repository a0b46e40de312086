// Key names turned into the description a DevTools key event needs.
//
// `describe_key` knows the named keys of its table ("Enter", "Return",
// "Tab", "Escape", the arrows, "Shift" and the other modifier keys, ...),
// compared exactly; any other single character stands for itself (letters
// and digits with their physical code and key code); anything else is sent
// as a bare key value. `suppress_text` drops the text a key would type, as a
// key pressed with Control or Meta types nothing.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "halyn/browser/models.hpp"

namespace halyn_browser {

struct KeyDescriptor {
  // Sent as both windowsVirtualKeyCode and nativeVirtualKeyCode.
  std::optional<std::int64_t> key_code;
  // The DOM key value.
  std::string key;
  // Sent as text and unmodifiedText on key down.
  std::optional<std::string> text;
  // The DOM physical key code; a constant of the table.
  std::optional<std::string_view> code;

  friend bool operator==(const KeyDescriptor&, const KeyDescriptor&) = default;
};

KeyDescriptor describe_key(std::string_view key, bool suppress_text);

// The DevTools modifier bit of one modifier: Alt 1, Control 2, Meta 4, Shift 8.
std::uint32_t modifier_bit(Modifier modifier);
// The OR of the bits of `modifiers` (a modifier given twice counts once).
std::uint32_t modifier_bits(std::span<const Modifier> modifiers);

}  // namespace halyn_browser
