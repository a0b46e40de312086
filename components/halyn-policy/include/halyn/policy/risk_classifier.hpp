// The permission tier an action needs, and the fingerprint under which a
// human decision about it is stored.
//
// State reads and assertions need read_only, state writes sandbox_edit. A
// tool call needs full_access when its tool name, command line, parameter
// keys, path parameters or haystack hit a risk marker (credentials,
// publishing and deployment, deletion, network and messaging, payments,
// privilege changes), and sandbox_edit otherwise: the built-in steps never
// answer read_only for a tool call. Extra rules can only raise the answer.
//
// Thread-safety: classification only reads the classifier, so one
// classifier may be shared by any number of threads; rule predicates must be
// callable concurrently. Adding a rule needs exclusive access.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/json.hpp"
#include "halyn/ir/action.hpp"
#include "halyn/policy/permission_tier.hpp"

namespace halyn_policy::permission {

struct ClassifierRule {
  std::string name;
  // Called concurrently when the classifier is shared.
  std::function<bool(const halyn_ir::Action&)> predicate;
  PermissionTier tier = PermissionTier::read_only;
};

class RiskClassifier {
 public:
  RiskClassifier() = default;

  // Rules run in the order added, for every action type.
  void add_rule(ClassifierRule rule) { rules_.push_back(std::move(rule)); }
  const std::vector<ClassifierRule>& rules() const { return rules_; }

  // `haystack`, when given, must be action_haystack(action); without it the
  // classifier builds one when it gets that far.
  PermissionTier classify_with_haystack(const halyn_ir::Action& action,
                                        std::optional<std::string_view> haystack = std::nullopt) const;

 private:
  std::vector<ClassifierRule> rules_;
};

// True when a segment of the tool name is a full-access word ("rm", "push").
bool tool_name_is_full_access(std::string_view name);

// True for keys that name a credential: the key's lower-cased alphanumeric
// characters form a credential name (X-Api_Key -> xapikey), or one of its
// name segments is a credential word (DB_PASSWORD -> password).
bool key_is_credential(std::string_view key);

// True when an object anywhere inside `value` has a credential key. String
// values are never inspected.
bool hits_credential_param_key(const halyn_core::json::Json& value);

// A deep copy with every object's keys in byte order.
halyn_core::json::Json canonical_json(const halyn_core::json::Json& value);

// "{type}|{tool or -}|{parameters}": the parameters as one compact JSON
// object, keys in byte order at every depth. The text is stored verbatim as
// the key of recorded approvals, so its form must never change: it is not
// hashed, not escaped beyond JSON's own rules, and case-sensitive.
std::string action_fingerprint(const halyn_ir::Action& action);

}  // namespace halyn_policy::permission
