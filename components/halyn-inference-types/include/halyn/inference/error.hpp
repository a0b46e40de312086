// The one error of every inference engine operation, protocol handler and
// the remote client.
//
// Each kind carries its own fields on `InferenceError`; `message` is always
// the display text rendered from them by the kind's format below, so callers,
// the outcome ledger and Python all see the same text. Build errors with the
// named constructors; after changing a field, `rerender()` brings the display
// text up to date.
//
// Placeholders of the table: {reply:q} writes the reply quoted with backslash
// escapes, {status:opt} writes Some(503) or None, {suffix} is the content
// refusal's " (type=t, code=c)" part.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/error.hpp"
#include "halyn/core/failure_class.hpp"
#include "halyn/core/fs.hpp"
#include "halyn/core/text.hpp"
#include "halyn/http/error.hpp"
#include "halyn/inference/admission/admission_error.hpp"

namespace halyn_inference {

enum class InferenceErrc : std::uint8_t {
  model_not_found,
  no_eligible_model,
  download_failed,
  inference_failed,
  classify_reply,
  classify_labels,
  catalog_precondition,
  controlled_termination,
  model_management,
  local_admission,
  transient_remote,
  deadline_exceeded,
  mode_not_implemented,
  account_rejected,
  missing_api_keys,
  no_credential,
  no_workspace,
  content_refused,
  gateway_no_upstream,
  tokenization,
  device,
  io,
};

constexpr std::string_view error_format(InferenceErrc e) {
  switch (e) {
    case InferenceErrc::model_not_found: return "model not found: {model}";
    case InferenceErrc::no_eligible_model: return "no eligible model remains after required exclusions: {detail}";
    case InferenceErrc::download_failed: return "model download failed: {detail}";
    case InferenceErrc::inference_failed: return "inference failed: {message}";
    case InferenceErrc::classify_reply: return "classify: the model's reply {reply:q} {detail}";
    case InferenceErrc::classify_labels: return "classify: invalid labels: {detail}";
    case InferenceErrc::catalog_precondition: return "catalog precondition mismatch: {detail}";
    case InferenceErrc::controlled_termination: return "controlled inference termination confirmed";
    case InferenceErrc::model_management: return "{message}";
    case InferenceErrc::local_admission: return "{message}";
    case InferenceErrc::transient_remote:
      return "transient remote failure after retries (status={status:opt}): {message}";
    case InferenceErrc::deadline_exceeded:
      return "deadline exceeded: the caller's {deadline_ms} ms infer deadline elapsed after {elapsed_ms} ms; "
             "last attempt: {last_error}";
    case InferenceErrc::mode_not_implemented: return "mode {mode} not implemented on backend {backend}: {detail}";
    case InferenceErrc::account_rejected: return "{provider} account rejected the request (HTTP {status:reason}): {message}";
    case InferenceErrc::missing_api_keys: return "inference failed: {message}";
    case InferenceErrc::no_credential:
      return "no credential for proprietary provider '{provider}' (model {model}): {detail}";
    case InferenceErrc::no_workspace: return "{provider} account has no workspace yet: {message}";
    case InferenceErrc::content_refused: return "{provider} refused this request on content grounds{suffix}: {message}";
    case InferenceErrc::gateway_no_upstream:
      return "{provider} gateway has no upstream configured for '{model}' (HTTP {status}): {message}";
    case InferenceErrc::tokenization: return "tokenization error: {detail}";
    case InferenceErrc::device: return "device error: {detail}";
    case InferenceErrc::io: return "io error: {error}";
  }
  return "";
}

// A refused account or a missing credential asks for a new login; a
// transient remote failure or a missing upstream is worth a retry elsewhere.
// An inference failure says nothing of its own: a wrap keeps the class of the
// transport error underneath.
constexpr halyn_core::FailureClass failure_class(InferenceErrc e) {
  using halyn_core::FailureClass;
  switch (e) {
    case InferenceErrc::model_not_found: return FailureClass::not_found;
    case InferenceErrc::no_eligible_model: return FailureClass::not_found;
    case InferenceErrc::download_failed: return FailureClass::unavailable;
    case InferenceErrc::inference_failed: return FailureClass::internal;
    case InferenceErrc::classify_reply: return FailureClass::internal;
    case InferenceErrc::classify_labels: return FailureClass::invalid_input;
    case InferenceErrc::catalog_precondition: return FailureClass::conflict;
    case InferenceErrc::controlled_termination: return FailureClass::cancelled;
    case InferenceErrc::model_management: return FailureClass::internal;
    case InferenceErrc::local_admission: return FailureClass::resource_exhausted;
    case InferenceErrc::transient_remote: return FailureClass::unavailable;
    case InferenceErrc::deadline_exceeded: return FailureClass::deadline_exceeded;
    case InferenceErrc::mode_not_implemented: return FailureClass::invalid_input;
    case InferenceErrc::account_rejected: return FailureClass::unauthenticated;
    case InferenceErrc::missing_api_keys: return FailureClass::unauthenticated;
    case InferenceErrc::no_credential: return FailureClass::unauthenticated;
    case InferenceErrc::no_workspace: return FailureClass::permission_denied;
    case InferenceErrc::content_refused: return FailureClass::invalid_input;
    case InferenceErrc::gateway_no_upstream: return FailureClass::unavailable;
    case InferenceErrc::tokenization: return FailureClass::invalid_input;
    case InferenceErrc::device: return FailureClass::internal;
    case InferenceErrc::io: return FailureClass::internal;
  }
  return FailureClass::internal;
}

// Why a proprietary provider had no usable credential.
struct CredentialGap {
  enum class Kind : std::uint8_t { login_expired, login_absent, store_unreadable, env_var_missing, account_changed };
  Kind kind = Kind::login_absent;
  std::string env_var;  // the missing variable, for env_var_missing only

  static CredentialGap login_expired() { return {Kind::login_expired, {}}; }
  static CredentialGap login_absent() { return {Kind::login_absent, {}}; }
  static CredentialGap store_unreadable() { return {Kind::store_unreadable, {}}; }
  static CredentialGap env_var_missing(std::string name) { return {Kind::env_var_missing, std::move(name)}; }
  // The account of a work context changed while its credential was renewed.
  static CredentialGap account_changed() { return {Kind::account_changed, {}}; }
  friend bool operator==(const CredentialGap&, const CredentialGap&) = default;
};

struct InferenceError : halyn_core::Error<InferenceErrc> {
  std::string model;
  std::string detail;
  // The kind's own message field ({message} in the table); `message` itself
  // is the display text. For model_management the carried display text.
  std::string text;
  std::string reply;
  std::optional<std::uint16_t> status;
  std::uint64_t deadline_ms = 0;
  std::uint64_t elapsed_ms = 0;
  std::string last_error;
  std::string mode;
  std::string backend;
  std::string provider;
  std::vector<std::string> env_vars;
  CredentialGap gap;
  std::optional<std::string> refusal_type;
  std::optional<std::string> code;
  std::optional<admission::LocalAdmissionError> admission;
  std::optional<halyn_core::FsError> io_error;

  InferenceError() = default;

  static InferenceError model_not_found(std::string model);
  static InferenceError no_eligible_model(std::string detail);
  static InferenceError download_failed(std::string detail);
  static InferenceError inference_failed(std::string message);
  static InferenceError classify_reply(std::string reply, std::string detail);
  static InferenceError classify_labels(std::string detail);
  static InferenceError catalog_precondition(std::string detail);
  static InferenceError controlled_termination();
  // `display` is the model-management error's own display text.
  static InferenceError model_management(std::string display);
  // The admission refusal kept whole, with the user message chosen for its
  // verdict (see from_local_admission below for the usual way in).
  static InferenceError local_admission(admission::LocalAdmissionError error, std::string message);
  static InferenceError transient_remote(std::optional<std::uint16_t> status, std::string message);
  static InferenceError deadline_exceeded(std::uint64_t deadline_ms, std::uint64_t elapsed_ms, std::string last_error);
  static InferenceError mode_not_implemented(std::string_view mode, std::string_view backend, std::string_view detail);
  static InferenceError account_rejected(std::string provider, std::uint16_t status, std::string message);
  static InferenceError missing_api_keys(std::string provider, std::string model, std::vector<std::string> env_vars,
                                         std::string message);
  static InferenceError no_credential(std::string provider, std::string model, std::string detail, CredentialGap gap);
  static InferenceError no_workspace(std::string provider, std::string message);
  static InferenceError content_refused(std::string provider, std::string message,
                                        std::optional<std::string> refusal_type, std::optional<std::string> code);
  static InferenceError gateway_no_upstream(std::string provider, std::string model, std::uint16_t status,
                                            std::string message);
  static InferenceError tokenization(std::string detail);
  static InferenceError device(std::string detail);
  static InferenceError io(halyn_core::FsError error);

  // Renders `message` from the kind's format and the fields.
  void rerender();

  friend bool operator==(const InferenceError&, const InferenceError&) = default;
};

// `text` in double quotes with backslash escapes for quotes, backslashes and
// control characters, read byte by byte: how error texts quote a reply or a
// label.
inline std::string quoted_for_display(std::string_view text) {
  return halyn_core::debug_quoted(text, {.escape_invisible = false});
}

// The failure of an HTTP client that could not be built even without any
// built-in TLS root (halyn/http/degraded_client.hpp): "libcurl could not
// build an HTTP client even with every built-in TLS root disabled (not a
// certificate failure): {error}".
InferenceError client_build_failure(const halyn_http::HttpError& error);

// The refusal of a local load as the error a user sees: the message for its
// verdict (an allowed verdict keeps the refusal's own text), the refusal kept.
InferenceError from_local_admission(admission::LocalAdmissionError error);

}  // namespace halyn_inference
