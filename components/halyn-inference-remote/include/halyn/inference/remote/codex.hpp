// The subscription coding-agent backend: a generate request for a catalog row
// whose source is proprietary with ChatGPT-subscription authentication
// (provider "openai-codex") goes to the provider's Responses-style backend
// with the user's sign-in credential, and comes back as one reply folded from
// the event stream, or as one `InferenceError`.
//
// One call (`RemoteBackend::codex_request`) is one state machine: the URL and
// body, the credential (renewed when it expires within 300 seconds), then a
// loop of sends: at most three attempts over transient statuses, plus at most
// one re-send after a forced renewal when the backend refuses the sign-in.
// The whole event stream is read as text, then split and folded.
//
// Secrets: the access token is a `SecretText` until the one header that
// carries it. Provider texts that reach an error or the stop reason (error
// bodies, stream error texts, usage-limit details) pass through the call's
// `CodexSecrets` first, so neither the access token, nor the account id, nor
// anything shaped like a bearer token or a JSON Web Token leaves the call.
// The reply text itself is not redacted.
//
// Thread-safety: any number of calls at once. Credential loading and renewal
// run under the process-wide `halyn_auth::codex::CODEX_REFRESH_LOCK`, one
// call at a time; that lock is held across the renewal's network wait and is
// the only lock a call holds across any wait. A call that waited for the lock
// loads what the previous holder saved.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/auth/codex.hpp"
#include "halyn/core/error.hpp"
#include "halyn/core/json.hpp"
#include "halyn/core/secret_text.hpp"
#include "halyn/http/message.hpp"
#include "halyn/inference/error.hpp"
#include "halyn/inference/protocol/api_records.hpp"
#include "halyn/inference/remote/backend.hpp"
#include "halyn/inference/remote/codex_options.hpp"
#include "halyn/inference/schema/model_schema.hpp"
#include "halyn/inference/stream/accumulator.hpp"
#include "halyn/inference/stream/stream_event.hpp"

namespace halyn_inference::remote::codex {

inline constexpr std::string_view kLogTarget = "halyn_inference::remote::codex";
inline constexpr std::string_view kProvider = "openai-codex";
// The path joined to the base (codex_options.hpp) when the row names none.
inline constexpr std::string_view kDefaultChatPath = "/codex/responses";

// The credential is renewed before a request when it expires within this.
inline constexpr std::uint64_t kRenewalMarginSeconds = 300;
// The wait for the response head, and again for the whole body.
inline constexpr std::chrono::seconds kPhaseTimeout{300};
// The request's total, far beyond the phases: the phases cut first.
inline constexpr std::chrono::seconds kTotalTimeout{7200};
inline constexpr std::uint32_t kMaxAttempts = 3;
inline constexpr std::size_t kErrorExcerptChars = 400;

// The secret values one call has seen, longest first (equal lengths in
// insertion order), no empty value, no value twice.
class CodexSecrets {
 public:
  // Adds both values, skipping empty and known ones.
  void remember(const halyn_core::SecretText& access_token, std::string_view account_id);
  // The copy of `text` with, in this order: every known value replaced by
  // "[REDACTED]" (longest first); the run after each "Bearer " up to the
  // next white space (possibly empty) replaced; each "eyJ" token of three
  // "."-separated groups of [A-Za-z0-9_-]+ replaced whole.
  std::string redact(std::string_view text) const;

  const std::vector<std::string>& values() const { return values_; }

 private:
  void add(std::string value);
  std::vector<std::string> values_;
};

// What a failure status means for the call.
struct CodexHttpFailure {
  enum class Kind { sign_in_rejected, transient, usage_limit, other };
  Kind kind = Kind::other;
  // Usage limit only: "\nresets in {} minutes" or "\nresets at {}".
  std::optional<std::string> detail;
  friend bool operator==(const CodexHttpFailure&, const CodexHttpFailure&) = default;
};

// 401: sign-in rejected; 500, 502, 503, 504, 529, and 429 naming no usage
// limit: transient; 429 naming one ("usage_limit", "usage limit", "monthly
// limit", "plan limit", ASCII case ignored): usage limit, its detail from the
// JSON body's `error`.`resets_in_seconds` (minutes, a remainder rounding up)
// or else `error`.`resets_at`; every other status: other.
CodexHttpFailure classify_codex_http_failure(std::uint16_t status, std::string_view body);

// The first 400 characters (not bytes) of the redacted body.
std::string codex_error_body_excerpt(std::string_view body, const CodexSecrets& secrets);

// The event with the text of a stop-reason or error event redacted; every
// other event unchanged.
stream::StreamEvent redact_codex_stream_event(stream::StreamEvent event, const CodexSecrets& secrets);

// The no-credential error naming the sign-in command.
InferenceError codex_signed_out_error(std::string model_id, std::string_view reason);

struct CodexUrlAndBody {
  std::string url;
  halyn_core::json::Json body;
};

// The request URL ("{base}/{path}", one "/" between) and its JSON body (keys
// in byte order). Fails for a request without input items or a row that is
// not proprietary.
// `default_base` stands in for a blank `endpoint_base`.
halyn_core::Result<CodexUrlAndBody, InferenceError> codex_url_and_body(
    const schema::ModelSchema& row, std::string_view endpoint_base, const protocol::ApiRequest& request,
    std::string_view default_base = kDefaultBackendBase);

// The six request headers, in their order; "authorization" ("Bearer " and
// the token) is a secret header.
std::vector<halyn_http::HttpRequestHeader> codex_headers(const halyn_core::SecretText& access_token,
                                                         std::string_view account_id);

// `RemoteBackend::codex_request` with chosen settings and credential source.
boost::asio::awaitable<halyn_core::Result<stream::AccumulatedReplyWithItems, InferenceError>> codex_request(
    const RemoteBackend& backend, CodexOptions options, schema::ModelSchema row, std::string endpoint_base,
    protocol::ApiRequest request, RetryObserver observer);

}  // namespace halyn_inference::remote::codex
