// Any bytes as a JSON Schema and an instance, one JSON text per line: a
// schema compiles or fails, and an instance validates against one that
// compiles, valid exactly when no violation is found.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "halyn/core/json_codec.hpp"
#include "halyn/validator/json_schema.hpp"

namespace json = halyn_core::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t end = text.find('\n');
  if (end == std::string_view::npos) return 0;
  auto schema_value = json::parse(text.substr(0, end));
  auto instance = json::parse(text.substr(end + 1));
  if (!schema_value || !instance) return 0;
  auto schema = halyn_validator::JsonSchema::compile(*schema_value);
  if (!schema) return 0;
  if (schema->is_valid(*instance) != schema->validate(*instance).empty()) __builtin_trap();
  return 0;
}
