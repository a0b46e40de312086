#include "halyn/auth/state.hpp"

#include <exception>
#include <string>

#include <fmt/format.h>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/text.hpp"
#include "state_failures.hpp"

namespace halyn_auth::state {
namespace {

namespace json = halyn_core::json;

// StoredAttemptFailure as it lies in JSON: its own members and those of the
// embedded failure side by side, in one object that has no array form.
struct FlatAttemptFailure {
  std::string attempt_id;
  std::uint64_t generation = 0;
  std::string error_code;
  std::string message;
  bool retryable = false;
};

const json::Record<FlatAttemptFailure>& flat_attempt_failure_record() {
  using json::field;
  static const auto record = json::Record<FlatAttemptFailure>("StoredAttemptFailure", {
      field("attempt_id", &FlatAttemptFailure::attempt_id),
      field("generation", &FlatAttemptFailure::generation),
      field("error_code", &FlatAttemptFailure::error_code),
      field("message", &FlatAttemptFailure::message),
      field("retryable", &FlatAttemptFailure::retryable),
  }).deny_array_form();
  return record;
}

bool blank(std::string_view text) { return halyn_core::trim_whitespace(text).empty(); }

constexpr std::string_view kOrphanedContext = "invalid or orphaned context credential";

}  // namespace

namespace detail {

json::Status StoredAttemptFailureCodec::read(json::Reader& r, StoredAttemptFailure& out) const {
  FlatAttemptFailure flat;
  if (auto s = flat_attempt_failure_record().read(r, flat); !s) return s;
  out.attempt_id = std::move(flat.attempt_id);
  out.generation = flat.generation;
  out.failure = AuthAttemptFailure{std::move(flat.error_code), std::move(flat.message), flat.retryable};
  return {};
}

void StoredAttemptFailureCodec::write(json::Writer& w, const StoredAttemptFailure& value) const {
  const FlatAttemptFailure flat{value.attempt_id, value.generation, value.failure.error_code, value.failure.message,
                                value.failure.retryable};
  flat_attempt_failure_record().write(w, flat);
}

}  // namespace detail

AuthStateResult<void> AuthStateV2::validate() const {
  if (schema != kAuthStateSchema) return detail::invalid_state(fmt::format("unsupported schema {}", schema));

  if (active) {
    if (blank(active->account_id) || active->access_token.empty() || blank(active->api_base))
      return detail::invalid_state("active credentials are incomplete");
    const bool listed =
        std::ranges::any_of(accounts, [&](const ActiveCredentials& a) { return a.account_id == active->account_id; });
    if (!listed) return detail::invalid_state("active account is absent from accounts");
  }

  for (std::size_t i = 0; i < contexts.size(); ++i) {
    const context::ContextCredential& credential = contexts[i];
    if (auto valid = credential.context.validate(); !valid) return detail::invalid_state(valid.error().message);
    const bool repeated = std::any_of(contexts.begin(), contexts.begin() + static_cast<std::ptrdiff_t>(i),
                                      [&](const auto& earlier) { return earlier.context == credential.context; });
    const bool owned = std::ranges::any_of(accounts, [&](const ActiveCredentials& a) {
      return a.account_id == credential.context.account_id &&
             halyn_core::without_trailing_slashes(a.api_base) == credential.context.api_base;
    });
    if (credential.access_token.empty() || repeated || !owned) return detail::invalid_state(kOrphanedContext);
  }

  if (login_lease) {
    if (blank(login_lease->attempt_id) || login_lease->generation != generation || login_lease->revision > revision)
      return detail::invalid_state("login lease does not match the authoritative revision/generation");
    const int claimed = int{login_lease->worker_owner_id.has_value()} + int{login_lease->worker_id.has_value()} +
                        int{login_lease->worker_expires_at_unix_ms.has_value()};
    if (claimed != 0 && claimed != 3) return detail::invalid_state("login lease has an incomplete worker claim");
  }

  if (attempt_failure && (blank(attempt_failure->attempt_id) || attempt_failure->generation != generation))
    return detail::invalid_state("attempt failure does not match the authoritative generation");
  return {};
}

AuthStateResult<AuthStateV2> parse_state(std::string_view text) {
  auto state = json::read<AuthStateV2>(text, json::kSecretBearing);
  if (!state) return detail::invalid_state(fmt::format("parse V2 record: {}", state.error().message));
  return std::move(*state);
}

AuthStateResult<halyn_core::SecretText> serialize_state(const AuthStateV2& state) {
  try {
    return halyn_core::SecretText(json::write(state));
  } catch (const std::exception& e) {
    return detail::invalid_state(fmt::format("serialize V2 record: {}", e.what()));
  }
}

}  // namespace halyn_auth::state
