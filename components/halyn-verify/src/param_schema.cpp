#include "param_schema.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "halyn/verify/static_state.hpp"

namespace halyn_verify::detail {
namespace {

const char* json_type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    default: return "object";
  }
}

// The expected type text when `value` does not match `type`; none when it does
// or when `type` is neither a string nor an array.
std::optional<std::string> type_mismatch(const Json& value, const Json& type) {
  if (type.is_string()) {
    const auto& name = type.get_ref<const std::string&>();
    if (value_matches_type(value, name)) return std::nullopt;
    return name;
  }
  if (!type.is_array()) return std::nullopt;
  std::vector<std::string_view> names;
  for (const auto& element : type) {
    if (!element.is_string()) continue;
    const auto& name = element.get_ref<const std::string&>();
    if (value_matches_type(value, name)) return std::nullopt;
    names.push_back(name);
  }
  return fmt::format("{}", fmt::join(names, "|"));
}

}  // namespace

std::vector<std::string> parameter_schema_errors(const JsonMap& parameters, const Json& schema) {
  std::vector<std::string> errors;
  if (!schema.is_object()) return errors;
  if (const auto required = schema.find("required"); required != schema.end() && required->is_array()) {
    for (const auto& name : *required) {
      if (name.is_string() && !parameters.contains(name.get_ref<const std::string&>())) {
        errors.push_back(fmt::format("missing required parameter '{}'", name.get_ref<const std::string&>()));
      }
    }
  }
  const auto properties = schema.find("properties");
  if (properties == schema.end() || !properties->is_object()) return errors;
  // Sorted so that the same parameters always report in the same order.
  std::vector<const JsonMap::value_type*> members;
  for (const auto& member : parameters) members.push_back(&member);
  std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  for (const auto* member : members) {
    const auto& [name, value] = *member;
    const auto property = properties->find(name);
    if (property == properties->end() || !property->is_object()) continue;
    const auto type = property->find("type");
    if (type == property->end()) continue;
    if (auto expected = type_mismatch(value, *type)) {
      errors.push_back(fmt::format("parameter '{}' has wrong type: expected {}, got {}", name, *expected,
                                   json_type_name(value)));
    }
  }
  return errors;
}

}  // namespace halyn_verify::detail
