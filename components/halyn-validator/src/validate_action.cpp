#include "halyn/validator/validate_action.hpp"

#include <variant>

#include <fmt/format.h>

#include "halyn/validator/json_schema.hpp"

namespace halyn_validator {
namespace {

using halyn_core::json::Json;

void check_required(const std::string& tool, const Json& schema, const halyn_core::json::JsonMap& parameters,
                    std::vector<std::string>& out) {
  if (!schema.is_object()) return;
  auto required = schema.find("required");
  if (required == schema.end() || !required->is_array()) return;
  for (const auto& name : *required) {
    if (!name.is_string()) continue;
    const auto& text = name.get_ref<const std::string&>();
    if (!parameters.contains(text)) out.push_back(fmt::format("missing required parameter '{}' for tool '{}'", text, tool));
  }
}

void check_schema(const std::string& tool, const Json& schema, const halyn_core::json::JsonMap& parameters,
                  std::vector<std::string>& out) {
  if (!schema.is_object() || schema.empty()) return;
  auto compiled = JsonSchema::compile(schema);
  if (!compiled) {
    out.push_back(fmt::format("tool '{}' has an invalid registered JSON Schema: {}", tool, compiled.error().message));
    return;
  }
  for (auto& v : compiled->validate(parameters_to_value(parameters))) {
    out.push_back(fmt::format("tool '{}' parameter validation: {} (at {})", tool, v.message, v.path));
  }
}

}  // namespace

Json parameters_to_value(const halyn_core::json::JsonMap& parameters) { return halyn_core::json::to_value(parameters); }

ValidationResult validate_action(const halyn_ir::Action& action, const halyn_ir::StateView& state,
                                 const ToolRegistry& tools) {
  std::vector<std::string> messages;
  if (action.tool) {
    const std::string& tool = *action.tool;
    auto it = tools.find(tool);
    if (it == tools.end()) {
      messages.push_back(fmt::format("tool '{}' is not registered", tool));
    } else {
      check_required(tool, it->second.parameters, action.parameters, messages);
      check_schema(tool, it->second.parameters, action.parameters, messages);
    }
  }
  if (action.compensation) {
    if (const auto* by_tool = std::get_if<halyn_ir::ToolCompensation>(&*action.compensation);
        by_tool != nullptr && !tools.contains(by_tool->tool)) {
      messages.push_back(fmt::format("compensation tool '{}' is not registered", by_tool->tool));
    }
  }
  for (const auto& precondition : action.preconditions) {
    if (auto held = halyn_ir::check_precondition(precondition, state); !held) messages.push_back(held.error().message);
  }
  for (const auto& key : action.state_dependencies) {
    if (!state.key_exists(key)) messages.push_back(fmt::format("state dependency '{}' not found", key));
  }

  ValidationResult result{action.id, {}};
  result.errors.reserve(messages.size());
  for (auto& m : messages) result.errors.push_back({action.id, std::move(m)});
  return result;
}

}  // namespace halyn_validator
