#include "halyn/policy/risk_classifier.hpp"

#include <algorithm>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/text.hpp"
#include "halyn/policy/haystack.hpp"
#include "halyn/policy/keyword_tables.hpp"
#include "internal/contains.hpp"

namespace halyn_policy::permission {

using halyn_core::json::Json;
using halyn_ir::Action;
using halyn_ir::ActionType;

namespace {

bool tool_call_needs_full_access(const Action& action, std::optional<std::string_view> given_haystack) {
  if (action.tool && tool_name_is_full_access(*action.tool)) return true;
  if (auto line = command_line(action); line && internal::contains_any(*line, kFullAccessCommandMarkers)) return true;
  for (const auto& [key, value] : action.parameters) {
    if (key_is_credential(key) || hits_credential_param_key(value)) return true;
  }
  if (internal::contains_any(path_parameter_haystack(action), kCredentialPathMarkers)) return true;
  if (given_haystack) return internal::contains_any(*given_haystack, kFullAccessTextMarkers);
  return internal::contains_any(action_haystack(action), kFullAccessTextMarkers);
}

PermissionTier built_in_tier(const Action& action, std::optional<std::string_view> haystack) {
  switch (action.type) {
    case ActionType::state_read:
    case ActionType::assertion: return PermissionTier::read_only;
    case ActionType::state_write: return PermissionTier::sandbox_edit;
    case ActionType::tool_call: break;
  }
  return tool_call_needs_full_access(action, haystack) ? PermissionTier::full_access : PermissionTier::sandbox_edit;
}

}  // namespace

PermissionTier RiskClassifier::classify_with_haystack(const Action& action,
                                                      std::optional<std::string_view> haystack) const {
  PermissionTier tier = built_in_tier(action, haystack);
  for (const auto& rule : rules_) {
    if (rule.tier > tier && rule.predicate && rule.predicate(action)) tier = rule.tier;
  }
  return tier;
}

bool tool_name_is_full_access(std::string_view name) {
  return internal::any_listed(name_segments(name), kFullAccessToolSegments);
}

bool key_is_credential(std::string_view key) {
  std::string normalised;
  for (std::size_t i = 0; i < key.size();) {
    std::size_t length = 0;
    const char32_t c = halyn_core::decode_utf8_at(key, i, length);
    i += length;
    if (halyn_core::is_alphabetic(c) || halyn_core::is_numeric(c)) halyn_core::append_lowercase(normalised, c);
  }
  if (std::find(kCredentialKeyNames.begin(), kCredentialKeyNames.end(), normalised) != kCredentialKeyNames.end()) {
    return true;
  }
  return internal::any_listed(name_segments(key), kCredentialKeySegments);
}

bool hits_credential_param_key(const Json& value) {
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if (key_is_credential(key) || hits_credential_param_key(member)) return true;
    }
  } else if (value.is_array()) {
    for (const auto& element : value) {
      if (hits_credential_param_key(element)) return true;
    }
  }
  return false;
}

// The value model keeps object keys in byte order already; the copy is what
// the contract promises.
Json canonical_json(const Json& value) { return value; }

std::string action_fingerprint(const Action& action) {
  Json parameters = Json::object();
  for (const auto& [key, value] : action.parameters) parameters[key] = canonical_json(value);
  std::string fingerprint(halyn_core::json::enum_text(action.type));
  fingerprint.push_back('|');
  fingerprint.append(action.tool ? *action.tool : "-");
  fingerprint.push_back('|');
  fingerprint.append(halyn_core::json::write(parameters));
  return fingerprint;
}

}  // namespace halyn_policy::permission
