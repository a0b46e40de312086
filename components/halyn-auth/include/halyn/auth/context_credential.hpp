// The bearer credential issued for one work context.
//
// JSON form: {"context": <work context>, "access_token", "expires_at"}, all
// required and always written; the context is read by the work context's own
// strict rules, so a member it does not know makes the whole record
// unreadable. The positional form [context, access_token, expires_at] reads
// as well. Documents holding it are read with `json::kSecretBearing`.
//
// Thread-safety: a value type.
#pragma once

#include <cstdint>
#include <type_traits>

#include "halyn/context/work_context.hpp"
#include "halyn/core/record.hpp"
#include "halyn/core/secret_text.hpp"

namespace halyn_auth::context {

struct ContextCredential {
  halyn_context::WorkContext context;
  halyn_core::SecretText access_token;
  // Seconds since the Unix epoch.
  std::uint64_t expires_at = 0;

  friend bool operator==(const ContextCredential&, const ContextCredential&) = default;
};

inline const auto& json_record(std::type_identity<ContextCredential>) {
  using halyn_core::json::field;
  static const halyn_core::json::Record<ContextCredential> record("ContextCredential", {
      field("context", &ContextCredential::context),
      field("access_token", &ContextCredential::access_token),
      field("expires_at", &ContextCredential::expires_at),
  });
  return record;
}

}  // namespace halyn_auth::context
