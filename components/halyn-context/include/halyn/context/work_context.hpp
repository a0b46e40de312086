// The credential context a piece of work runs in.
//
// A `WorkContext` names the maker API authority that issues credentials
// (`api_base`), the signed-in account (`account_id`) and, for organisation
// work, the organisation (`organization_id`; absent for the personal
// context). It is a plain value: texts are stored and compared byte for byte,
// never normalised. Reading one never checks it; whoever is about to trust a
// context calls `validate` first.
//
// JSON form: {"api_base", "account_id", "organization_id"}, the last left out
// when absent (null also reads as absent); any other member is refused. The
// positional form [api_base, account_id] or [api_base, account_id,
// organization_id] reads as well. Use halyn_core::json::read / read_value /
// write / to_value, and json::write_pretty for the two-space form of the
// work-contexts file (members on their own lines, no final newline).
//
// TOML form (agent manifests): a table with the same keys in the same order,
// `organization_id` only when present. Reading goes through the JSON reader
// over the parsed document, so the same members, refusals and positional
// array form apply; TOML itself refuses a key given twice.
//
// Thread-safety: a value type; distinct objects need no synchronisation.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "halyn/context/error.hpp"
#include "halyn/core/json.hpp"
#include "halyn/core/record.hpp"
#include "halyn/core/toml.hpp"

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

inline const auto& json_record(std::type_identity<WorkContext>) {
  using halyn_core::json::field;
  static const auto record = halyn_core::json::Record<WorkContext>("WorkContext", {
      field("api_base", &WorkContext::api_base),
      field("account_id", &WorkContext::account_id),
      field("organization_id", &WorkContext::organization_id),
  }).deny_unknown_fields();
  return record;
}

// The context as a TOML document (a table; ends with a newline).
halyn_core::Result<std::string, halyn_core::toml::TomlError> write_toml(const WorkContext& context);

// The context a whole TOML document holds as its table.
halyn_core::Result<WorkContext, ContextTomlError> read_toml(std::string_view document);

// The context one item of a parsed TOML document holds (a manifest's
// context key): a table, or the positional array.
halyn_core::Result<WorkContext, halyn_core::json::JsonError> read_toml_item(const halyn_core::json::Json& item);

// 1 to 256 bytes, each an ASCII letter, an ASCII digit, ".", "_" or "-".
bool validate_organization_id(std::string_view id);

}  // namespace halyn_context
