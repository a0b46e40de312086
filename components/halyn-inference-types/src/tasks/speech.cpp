#include "halyn/core/json_codec.hpp"
#include "halyn/inference/tasks/synthesize.hpp"
#include "halyn/inference/tasks/transcribe.hpp"
#include "halyn/secrets/lookup.hpp"

namespace halyn_inference::tasks {

namespace transcribe {

using halyn_core::json::field;

const halyn_core::json::Record<TranscribeRequest>& json_record(std::type_identity<TranscribeRequest>) {
  using R = TranscribeRequest;
  static const halyn_core::json::Record<TranscribeRequest> record(
      "TranscribeRequest", {field("audio_path", &R::audio_path), field("model", &R::model),
                            field("language", &R::language), field("prompt", &R::prompt),
                            field("timestamps", &R::timestamps).or_default()});
  return record;
}

halyn_core::Result<TranscribeRequest, halyn_core::json::JsonError> TranscribeRequest::deserialize(
    const halyn_core::json::Json& value) {
  return halyn_core::json::read_value<TranscribeRequest>(value);
}

const halyn_core::json::Record<TranscribedWord>& json_record(std::type_identity<TranscribedWord>) {
  using W = TranscribedWord;
  static const halyn_core::json::Record<TranscribedWord> record(
      "TranscribedWord", {field("start", &W::start), field("end", &W::end), field("text", &W::text)});
  return record;
}

const halyn_core::json::Record<TranscribeResult>& json_record(std::type_identity<TranscribeResult>) {
  using R = TranscribeResult;
  static const halyn_core::json::Record<TranscribeResult> record(
      "TranscribeResult", {field("text", &R::text), field("model_used", &R::model_used),
                           field("language", &R::language), field("words", &R::words).or_default().omit_when_empty(),
                           field("routing_explanation", &R::routing_explanation)});
  return record;
}

std::optional<halyn_core::SecretText> resolve_provider_credential_for_request(std::string_view name) {
  return halyn_secrets::resolve_env_or_keychain(name);
}

}  // namespace transcribe

namespace synthesize {

using halyn_core::json::field;

std::string default_audio_format() { return "wav"; }

const halyn_core::json::Record<SynthesizeRequest>& json_record(std::type_identity<SynthesizeRequest>) {
  using R = SynthesizeRequest;
  static const halyn_core::json::Record<SynthesizeRequest> record(
      "SynthesizeRequest",
      {field("text", &R::text), field("model", &R::model), field("voice", &R::voice), field("language", &R::language),
       field("speed", &R::speed), field("output_path", &R::output_path),
       field("format", &R::format).or_else(default_audio_format),
       field("reference_audio_path", &R::reference_audio_path).also_accepts("ref_audio"),
       field("reference_text", &R::reference_text).also_accepts("ref_text"),
       field("voice_instruction", &R::voice_instruction).also_accepts("instruct"),
       field("strict_capabilities", &R::strict_capabilities).or_default()});
  return record;
}

halyn_core::Result<SynthesizeRequest, halyn_core::json::JsonError> SynthesizeRequest::deserialize(
    const halyn_core::json::Json& value) {
  return halyn_core::json::read_value<SynthesizeRequest>(value);
}

std::vector<std::string> SynthesizeRequest::requested_advanced_controls() const {
  std::vector<std::string> controls;
  if (reference_audio_path) controls.emplace_back("reference_audio_path");
  if (reference_text) controls.emplace_back("reference_text");
  if (voice_instruction) controls.emplace_back("voice_instruction");
  return controls;
}

const halyn_core::json::Record<SynthesizeResult>& json_record(std::type_identity<SynthesizeResult>) {
  using R = SynthesizeResult;
  static const halyn_core::json::Record<SynthesizeResult> record(
      "SynthesizeResult", {field("audio_path", &R::audio_path), field("media_type", &R::media_type),
                           field("model_used", &R::model_used), field("voice_used", &R::voice_used),
                           field("routing_explanation", &R::routing_explanation)});
  return record;
}

}  // namespace synthesize

}  // namespace halyn_inference::tasks
