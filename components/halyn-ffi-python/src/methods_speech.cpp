// The speech methods on HalynRuntime: the bodies that build the synthesis
// and transcription requests and read the speech root, and the rows of the
// two model preparations.
#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "halyn/ffi_common/speech.hpp"
#include "machinery/docs.hpp"
#include "machinery/entry.hpp"
#include "machinery/method_table.hpp"
#include "runtime_class.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

namespace bridge = halyn_ffi_common;
namespace speech = halyn_ffi_common::speech;
using halyn_core::on_calling_thread;

const auto kSynthesize =
    method("HalynRuntime.synthesize", arg<std::string>("text"), opt<std::string>("model"), opt<std::string>("voice"),
           opt<std::string>("language"), opt<double>("speed"), opt<std::string>("output_path"),
           opt<std::string>("format"), opt<std::string>("reference_audio_path"), opt<std::string>("reference_text"),
           opt<std::string>("voice_instruction"));
const auto kTranscribe = method("HalynRuntime.transcribe", arg<std::string>("audio_path"), opt<std::string>("model"),
                                opt<std::string>("language"), opt<std::string>("prompt"), opt<bool>("timestamps"));
const auto kPrepareSpeechRuntime = method("HalynRuntime.prepare_speech_runtime");

py::str synthesize(HalynRuntime& self, std::string text, std::optional<std::string> model,
                   std::optional<std::string> voice, std::optional<std::string> language, std::optional<double> speed,
                   std::optional<std::string> output_path, std::optional<std::string> format,
                   std::optional<std::string> reference_audio_path, std::optional<std::string> reference_text,
                   std::optional<std::string> voice_instruction) {
  return to_py_str(call_bridge(on_calling_thread(bridge::written(speech::synthesize(
      self.client, {.text = std::move(text),
                    .model = std::move(model),
                    .voice = std::move(voice),
                    .language = std::move(language),
                    .speed = speed,
                    .output_path = std::move(output_path),
                    .format = std::move(format),
                    .reference_audio_path = std::move(reference_audio_path),
                    .reference_text = std::move(reference_text),
                    .voice_instruction = std::move(voice_instruction)})))));
}

py::str transcribe(HalynRuntime& self, std::string audio_path, std::optional<std::string> model,
                   std::optional<std::string> language, std::optional<std::string> prompt,
                   std::optional<bool> timestamps) {
  return to_py_str(call_bridge(on_calling_thread(bridge::written(
      speech::transcribe(self.client, {.audio_path = std::move(audio_path),
                                       .model = std::move(model),
                                       .language = std::move(language),
                                       .prompt = std::move(prompt),
                                       .timestamps = timestamps.value_or(false)})))));
}

}  // namespace

void bind_speech_methods(RuntimeClass& cls) {
  def_method(cls, kSynthesize,
             "Have the daemon speak `text` into an audio file (output_path, or one of its choosing) and return "
             "its result, naming the file, as JSON text. format defaults to \"wav\"; speed is read in single "
             "precision. reference_audio_path, reference_text and voice_instruction steer the models that clone "
             "or direct a voice; other backends ignore them.",
             synthesize);
  def_method(cls, kTranscribe,
             "Have the daemon transcribe the audio file at audio_path (opened by the daemon) and return its result "
             "as JSON text; timestamps asks for timed segments.",
             transcribe);
  def_method(cls, kPrepareSpeechRuntime,
             "Have the daemon provision its managed speech runtime and return the runtime's root directory, or "
             "\"\" when the daemon names none. The daemon's speech health report tells whether it works.",
             [](HalynRuntime& self) {
               return to_py_str(call_bridge(on_calling_thread(speech::prepare_speech_runtime(self.client))));
             });
  bind_method_table(cls, speech::kMethods);
}

}  // namespace halyn_ffi_python
