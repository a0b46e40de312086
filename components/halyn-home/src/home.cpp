#include "halyn/home/home.hpp"

#include <cstdint>
#include <cstdlib>

namespace halyn_home {
namespace {

std::optional<std::string_view> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

// Unicode White_Space: the characters a trim removes.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes one strict UTF-8 scalar value at the front of `text` (no overlong
// forms, no surrogates, nothing past U+10FFFF) and drops it; none when the
// bytes there are not valid UTF-8.
std::optional<char32_t> take_scalar(std::string_view& text) {
  auto byte = [&](size_t i) { return static_cast<std::uint8_t>(text[i]); };
  std::uint8_t lead = byte(0);
  size_t length;
  char32_t value;
  char32_t minimum;
  if (lead < 0x80) {
    text.remove_prefix(1);
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < length) return std::nullopt;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  text.remove_prefix(length);
  return value;
}

// True for valid UTF-8 that is empty or only white space.
bool is_blank_text(std::string_view text) {
  while (!text.empty()) {
    auto c = take_scalar(text);
    if (!c || !is_white_space(*c)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::filesystem::path> from_env_value(std::optional<std::string_view> value) {
  if (!value || is_blank_text(*value)) return std::nullopt;
  return std::filesystem::path(std::string(*value));
}

std::optional<std::filesystem::path> resolve(std::optional<std::string_view> halyn_home,
                                             std::optional<std::string_view> home) {
  if (auto explicit_root = from_env_value(halyn_home)) return explicit_root;
  if (!home) return std::nullopt;
  return std::filesystem::path(std::string(*home)) / state_directory_name;
}

std::optional<std::filesystem::path> override_root() { return from_env_value(environment("HALYN_HOME")); }

std::optional<std::filesystem::path> root() {
  auto home = environment("HOME");
  if (!home) home = environment("USERPROFILE");
  return resolve(environment("HALYN_HOME"), home);
}

std::filesystem::path root_or_relative() {
  return root().value_or(std::filesystem::path(state_directory_name));
}

}  // namespace halyn_home
