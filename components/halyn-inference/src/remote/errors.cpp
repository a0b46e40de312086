#include "halyn/inference/remote/errors.hpp"

#include <fmt/format.h>

#include "halyn/inference/remote/redaction.hpp"

namespace halyn_inference::remote {
namespace {

// `text` cut to at most `limit` bytes, backing off to the start of the
// character the cut would split.
std::string_view cut_on_character(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::string error_chain(std::string_view text, std::span<const std::string> causes) {
  std::string chain(text);
  for (std::size_t i = 0; i < causes.size(); ++i) {
    if (i == kMaxChainCauses) {
      chain += ": ...";
      break;
    }
    if (chain.ends_with(causes[i])) continue;
    chain += ": ";
    chain += causes[i];
  }
  if (chain.empty()) return chain;
  std::string redacted = redact_url_credentials(chain);
  if (redacted.size() <= kMaxChainBytes) return redacted;
  return fmt::format("{}... (truncated)", cut_on_character(redacted, kMaxChainBytes));
}

std::string error_chain(const halyn_http::HttpError& error) { return error_chain(error.message, error.causes); }

InferenceError request_error(const std::optional<tls_client::Degradation>& degradation, std::string_view label,
                             const halyn_http::HttpError& error) {
  std::string suffix;
  if (degradation && halyn_http::is_connect(error.kind) && !halyn_http::is_timeout(error.kind)) {
    suffix = fmt::format(" [{}]", degradation->display());
  }
  return InferenceError::inference_failed(fmt::format("{}: {}{}", label, error_chain(error), suffix));
}

AttemptFailure transport_attempt_error(const std::optional<tls_client::Degradation>& degradation,
                                       std::string_view label, const halyn_http::HttpError& error) {
  using halyn_http::HttpErrorClass;
  const HttpErrorClass error_class = halyn_http::error_class(error.kind);
  const bool retryable = error_class == HttpErrorClass::request || error_class == HttpErrorClass::body ||
                         error_class == HttpErrorClass::decode || error_class == HttpErrorClass::upgrade;
  return AttemptFailure{request_error(degradation, label, error), retryable};
}

}  // namespace halyn_inference::remote
