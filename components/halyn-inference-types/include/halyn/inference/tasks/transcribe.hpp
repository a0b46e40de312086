// The speech-to-text task: its request, read from JSON, and its result,
// written to JSON.
//
// `TranscribeRequest` reads from an object (unknown keys skipped) or from
// the positional array of its fields, of which only `audio_path` must be
// there. `TranscribeResult` leaves out what is not set and an empty `words`;
// a `TranscribedWord` is always written whole. The unit of `start` and
// `end` is the recogniser's.
//
// Thread-safety: value types; the resolver may be called from any thread
// (it blocks: see halyn/secrets/lookup.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "halyn/core/error.hpp"
#include "halyn/core/json.hpp"
#include "halyn/core/record.hpp"
#include "halyn/core/secret_text.hpp"

namespace halyn_inference::tasks::transcribe {

struct TranscribeRequest {
  std::string audio_path;
  std::optional<std::string> model;
  std::optional<std::string> language;
  std::optional<std::string> prompt;  // context handed to the recogniser with the audio
  bool timestamps = false;

  static halyn_core::Result<TranscribeRequest, halyn_core::json::JsonError> deserialize(
      const halyn_core::json::Json& value);
};

const halyn_core::json::Record<TranscribeRequest>& json_record(std::type_identity<TranscribeRequest>);

struct TranscribedWord {
  float start = 0.0F;
  float end = 0.0F;
  std::string text;
  friend bool operator==(const TranscribedWord&, const TranscribedWord&) = default;
};

const halyn_core::json::Record<TranscribedWord>& json_record(std::type_identity<TranscribedWord>);

struct TranscribeResult {
  std::string text;
  std::optional<std::string> model_used;
  std::optional<std::string> language;
  std::vector<TranscribedWord> words;
  std::optional<std::string> routing_explanation;
  friend bool operator==(const TranscribeResult&, const TranscribeResult&) = default;
};

const halyn_core::json::Record<TranscribeResult>& json_record(std::type_identity<TranscribeResult>);

// The named provider credential for a speech request: exactly what
// `halyn_secrets::resolve_env_or_keychain` gives for `name`.
std::optional<halyn_core::SecretText> resolve_provider_credential_for_request(std::string_view name);

}  // namespace halyn_inference::tasks::transcribe
