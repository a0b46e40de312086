#include "halyn/ffi_common/speech.hpp"

#include <cfloat>
#include <cmath>

namespace halyn_ffi_common::speech {
namespace {

Json text_or_null(std::optional<std::string> text) { return text ? Json(std::move(*text)) : Json(nullptr); }

// Doubles from here on round to infinity in single precision: FLT_MAX plus
// half its last place, where the tie goes to infinity too (FLT_MAX's last
// bit is odd). They are answered without converting, since a conversion out
// of float's range is one the sanitizers report as overflow.
constexpr double kSingleOverflow = static_cast<double>(FLT_MAX) + 0x1p103;

Json narrowed_speed(std::optional<double> speed) {
  if (!speed || !(std::fabs(*speed) < kSingleOverflow)) return nullptr;
  return static_cast<double>(static_cast<float>(*speed));
}

}  // namespace

BridgeOutcome<Json> synthesize(Client client, SynthesizeArgs args) {
  Json params = Json::object();
  params["text"] = std::move(args.text);
  params["model"] = text_or_null(std::move(args.model));
  params["voice"] = text_or_null(std::move(args.voice));
  params["language"] = text_or_null(std::move(args.language));
  params["speed"] = narrowed_speed(args.speed);
  params["output_path"] = text_or_null(std::move(args.output_path));
  params["format"] = args.format ? std::move(*args.format) : std::string("wav");
  params["reference_audio_path"] = text_or_null(std::move(args.reference_audio_path));
  params["reference_text"] = text_or_null(std::move(args.reference_text));
  params["voice_instruction"] = text_or_null(std::move(args.voice_instruction));
  return send(std::move(client), "synthesize", std::move(params));
}

BridgeOutcome<Json> transcribe(Client client, TranscribeArgs args) {
  Json params = Json::object();
  params["audio_path"] = std::move(args.audio_path);
  params["model"] = text_or_null(std::move(args.model));
  params["language"] = text_or_null(std::move(args.language));
  params["prompt"] = text_or_null(std::move(args.prompt));
  params["timestamps"] = args.timestamps;
  return send(std::move(client), "transcribe", std::move(params));
}

BridgeOutcome<std::string> prepare_speech_runtime(Client client) {
  HALYN_CO_ASSIGN_OR_RETURN(Json root, co_await send(std::move(client), "speech.prepare", Json(nullptr)));
  co_return root.is_string() ? root.get<std::string>() : std::string();
}

}  // namespace halyn_ffi_common::speech
