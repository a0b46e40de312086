#include "halyn/policy/haystack.hpp"

#include <algorithm>
#include <utility>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/text.hpp"
#include "halyn/policy/keyword_tables.hpp"
#include "internal/sorted_parameters.hpp"

namespace halyn_policy::permission {

using halyn_core::json::Json;

namespace {

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& table, std::string_view key) {
  return std::find(table.begin(), table.end(), key) != table.end();
}

bool is_command_or_argument_key(std::string_view key) {
  return listed(kCommandKeys, key) || listed(kArgumentKeys, key);
}

void ascii_lowercase_in_place(std::string& text) {
  for (char& c : text) c = halyn_core::ascii_lower(c);
}

bool is_path_key(std::string_view key) { return listed(kPathParameterKeys, halyn_core::ascii_lower(key)); }

std::optional<std::string> raw_command_line(const halyn_ir::Action& action) {
  if (action.parameters.empty()) return std::nullopt;
  std::string buffer;
  auto collect = [&](std::string_view key) {
    if (auto it = action.parameters.find(std::string(key)); it != action.parameters.end()) {
      collect_strings(it->second, buffer);
    }
  };
  for (auto key : kCommandKeys) collect(key);
  for (auto key : kArgumentKeys) collect(key);
  if (buffer.empty()) return std::nullopt;
  return buffer;
}

}  // namespace

void collect_strings(const Json& value, std::string& buffer) {
  if (value.is_string()) {
    buffer.append(value.get_ref<const std::string&>());
    buffer.push_back(' ');
  } else if (value.is_array()) {
    for (const auto& element : value) collect_strings(element, buffer);
  } else if (value.is_object()) {
    for (const auto& [key, member] : value.items()) collect_strings(member, buffer);
  } else {
    buffer.append(halyn_core::json::write(value));
    buffer.push_back(' ');
  }
}

std::optional<std::string> command_line(const halyn_ir::Action& action) {
  auto line = raw_command_line(action);
  if (line) ascii_lowercase_in_place(*line);
  return line;
}

std::string action_haystack(const halyn_ir::Action& action) {
  std::string buffer;
  if (action.tool) {
    buffer.append(*action.tool);
    buffer.push_back('\n');
  }
  if (auto line = raw_command_line(action)) {
    buffer.append(*line);
    buffer.push_back('\n');
  }
  for (const auto* parameter : internal::sorted_parameters(action.parameters)) {
    if (is_command_or_argument_key(parameter->first)) continue;
    collect_strings(parameter->second, buffer);
    buffer.push_back('\n');
  }
  ascii_lowercase_in_place(buffer);
  return buffer;
}

void path_parameter_walk(const Json& value, bool under_path, std::string& buffer) {
  if (value.is_string()) {
    if (!under_path) return;
    buffer.append(value.get_ref<const std::string&>());
    buffer.push_back(' ');
  } else if (value.is_array()) {
    for (const auto& element : value) path_parameter_walk(element, under_path, buffer);
  } else if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      path_parameter_walk(member, under_path || is_path_key(key), buffer);
    }
  }
}

std::string path_parameter_haystack(const halyn_ir::Action& action) {
  std::string buffer;
  for (const auto* parameter : internal::sorted_parameters(action.parameters)) {
    path_parameter_walk(parameter->second, is_path_key(parameter->first), buffer);
  }
  ascii_lowercase_in_place(buffer);
  return buffer;
}

std::vector<std::string> name_segments(std::string_view name) {
  std::vector<std::string> segments;
  std::string current;
  bool after_lower_or_digit = false;
  auto close = [&] {
    if (!current.empty()) segments.push_back(std::exchange(current, {}));
  };
  for (std::size_t i = 0; i < name.size();) {
    std::size_t length = 0;
    const char32_t c = halyn_core::decode_utf8_at(name, i, length);
    i += length;
    const bool numeric = halyn_core::is_numeric(c);
    if (halyn_core::is_alphabetic(c) || numeric) {
      if (after_lower_or_digit && halyn_core::is_uppercase(c)) close();
      halyn_core::append_lowercase(current, c);
      after_lower_or_digit = halyn_core::is_lowercase(c) || numeric;
    } else {
      close();
      after_lower_or_digit = false;
    }
  }
  close();
  return segments;
}

}  // namespace halyn_policy::permission
