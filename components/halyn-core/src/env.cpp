#include "halyn/core/env.hpp"

#include <cstdlib>

#include "halyn/core/text.hpp"

namespace halyn_core {

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> env_text(const char* name) {
  auto value = env_value(name);
  if (!value || !is_utf8(*value)) return std::nullopt;
  return value;
}

bool env_is_set(const char* name) { return std::getenv(name) != nullptr; }

}  // namespace halyn_core
