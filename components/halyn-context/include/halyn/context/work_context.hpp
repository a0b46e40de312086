// The credential context a piece of work runs in.
//
// A `WorkContext` names the maker API authority that issues credentials
// (`api_base`), the signed-in account (`account_id`) and, for organisation
// work, the organisation (`organization_id`; absent for the personal
// context). It is a plain value: texts are stored and compared byte for byte,
// never normalised. Reading one never checks it; whoever is about to trust a
// context calls `validate` first.
//
// Thread-safety: a value type; distinct objects need no synchronisation.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "halyn/context/error.hpp"

namespace halyn_context {

struct WorkContext {
  std::string api_base;
  std::string account_id;
  std::optional<std::string> organization_id;

  // Success when `api_base` is an https URL (plain http only for localhost or
  // an IPv4 loopback host) without user info, query or fragment and without a
  // trailing "/", `account_id` is 1 to 256 bytes without surrounding Unicode
  // white space, and `organization_id`, when present, passes
  // `validate_organization_id`. Otherwise the error of the first failing rule.
  halyn_core::Result<void, ContextError> validate() const;

  // Absent and present organisations never compare equal, not even an empty one.
  friend bool operator==(const WorkContext&, const WorkContext&) = default;
};

// 1 to 256 bytes, each an ASCII letter, an ASCII digit, ".", "_" or "-".
bool validate_organization_id(std::string_view id);

}  // namespace halyn_context
