// The text-to-speech task: its request, read from JSON, and its result,
// written to JSON.
//
// `SynthesizeRequest` reads from an object (unknown keys skipped) or from
// the positional array of its fields, of which only `text` must be there.
// The advanced voice controls also read under short keys (`ref_audio`,
// `ref_text`, `instruct`); a control given under both is "duplicate field
// `reference_audio_path`" (the long key, whichever came first).
// `SynthesizeResult` leaves out what is not set.
//
// Thread-safety: value types.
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
#include "halyn/inference/tasks/transcribe.hpp"

namespace halyn_inference::tasks::synthesize {

// "wav", the default `format`.
std::string default_audio_format();

struct SynthesizeRequest {
  std::string text;
  std::optional<std::string> model;
  std::optional<std::string> voice;
  std::optional<std::string> language;
  std::optional<float> speed;
  std::optional<std::string> output_path;
  std::string format = default_audio_format();
  // The advanced voice controls.
  std::optional<std::string> reference_audio_path;
  std::optional<std::string> reference_text;
  std::optional<std::string> voice_instruction;
  // True: controls the chosen engine cannot honour fail the request; false:
  // they are ignored with a warning.
  bool strict_capabilities = false;

  // The long keys of the advanced controls that are set (an empty text
  // counts), in the order reference_audio_path, reference_text,
  // voice_instruction.
  std::vector<std::string> requested_advanced_controls() const;

  static halyn_core::Result<SynthesizeRequest, halyn_core::json::JsonError> deserialize(
      const halyn_core::json::Json& value);
};

const halyn_core::json::Record<SynthesizeRequest>& json_record(std::type_identity<SynthesizeRequest>);

struct SynthesizeResult {
  std::string audio_path;
  std::string media_type;  // such as "audio/wav"
  std::optional<std::string> model_used;
  std::optional<std::string> voice_used;
  std::optional<std::string> routing_explanation;
  friend bool operator==(const SynthesizeResult&, const SynthesizeResult&) = default;
};

const halyn_core::json::Record<SynthesizeResult>& json_record(std::type_identity<SynthesizeResult>);

// The named provider credential for a speech request, the same for both
// speech tasks.
using transcribe::resolve_provider_credential_for_request;

}  // namespace halyn_inference::tasks::synthesize
