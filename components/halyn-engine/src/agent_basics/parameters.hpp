// The parameter rules shared by the built-in tools.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "halyn/engine/agent_basics.hpp"

namespace halyn_engine::agent_basics::detail {

// The parameter when it is a JSON string.
inline const std::string* text_parameter(const Json& parameters, std::string_view name) {
  if (!parameters.is_object()) return nullptr;
  auto it = parameters.find(std::string(name));
  if (it == parameters.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

inline ToolResult<std::string> required_text(const Json& parameters, std::string_view name) {
  if (const std::string* text = text_parameter(parameters, name)) return *text;
  return halyn_core::fail(ToolErrc::missing_parameter, name);
}

inline std::string text_or(const Json& parameters, std::string_view name, std::string_view fallback) {
  const std::string* text = text_parameter(parameters, name);
  return text ? *text : std::string(fallback);
}

// The parameter when it is a non-negative JSON integer.
inline std::optional<std::uint64_t> count_parameter(const Json& parameters, std::string_view name) {
  if (!parameters.is_object()) return std::nullopt;
  auto it = parameters.find(std::string(name));
  if (it == parameters.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

inline bool flag_parameter(const Json& parameters, std::string_view name) {
  if (!parameters.is_object()) return false;
  auto it = parameters.find(std::string(name));
  return it != parameters.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace halyn_engine::agent_basics::detail
