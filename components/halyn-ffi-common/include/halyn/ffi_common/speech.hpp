// The speech methods: synthesis and transcription by the daemon, and the
// preparation of its speech runtime and voice models.
//
// All speech work happens in the daemon: it opens the files named in a
// request, and it loads the voice models into its own slots, where its voice
// listener finds them (a model prepared in this process would never be
// seen there). Paths, formats, voices and languages are the daemon's to
// judge; nothing is checked here.
//
// Thread-safety: the bodies keep no state and may run from any thread.
#pragma once

#include <optional>
#include <string>

#include "halyn/ffi_common/method_table.hpp"

namespace halyn_ffi_common::speech {

inline constexpr MethodRow kMethods[] = {
    {.name = "prepare_diarizer",
     .method = "voice.prepare_diarizer",
     .form = ParamsForm::fixed,
     .empty = EmptyParams::null,
     .description = "Have the daemon download and load its speaker diarizer (about 28 MB) ahead of use; "
                    "repeating it is harmless. Returns the daemon's answer as JSON text."},
    {.name = "prepare_parakeet",
     .method = "voice.prepare_parakeet",
     .form = ParamsForm::fixed,
     .empty = EmptyParams::null,
     .description = "Have the daemon download and load the Parakeet speech-to-text model (about 600 MB) ahead of "
                    "use; repeating it is harmless. Returns the daemon's answer as JSON text."},
};

struct SynthesizeArgs {
  std::string text;
  std::optional<std::string> model;
  std::optional<std::string> voice;
  std::optional<std::string> language;
  std::optional<double> speed;
  std::optional<std::string> output_path;
  std::optional<std::string> format;
  std::optional<std::string> reference_audio_path;
  std::optional<std::string> reference_text;
  std::optional<std::string> voice_instruction;
};
// "synthesize" with all ten members, null when absent but "format" ("wav").
// The daemon reads the speed as single precision: it is narrowed here and
// sent as that value, null when the narrowing leaves no finite number.
BridgeOutcome<Json> synthesize(Client client, SynthesizeArgs args);

struct TranscribeArgs {
  std::string audio_path;
  std::optional<std::string> model;
  std::optional<std::string> language;
  std::optional<std::string> prompt;
  bool timestamps = false;
};
// "transcribe" with all five members, null when absent.
BridgeOutcome<Json> transcribe(Client client, TranscribeArgs args);

// "speech.prepare": the root of the managed speech runtime when the daemon
// answers a text, else "". A root is no sign that the runtime works (the
// daemon's speech health report says that).
BridgeOutcome<std::string> prepare_speech_runtime(Client client);

}  // namespace halyn_ffi_common::speech
