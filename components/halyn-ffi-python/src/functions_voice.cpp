// The voice functions. The two that would start streams in-process refuse
// once their arguments convert; the listings and the voiceprint removal run
// with the interpreter lock held, on the calling thread; pushing, stopping,
// cancelling and enrolling copy their arguments and run with the lock
// released, enrolment on the blocking pool.
#include <optional>
#include <string>

#include "bindings.hpp"
#include "halyn/ffi_common/voice.hpp"
#include "machinery/arguments.hpp"
#include "machinery/docs.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

namespace voice = halyn_ffi_common::voice;
using halyn_ffi_common::voice::shared_session_registry;

const auto kTranscribeStream = function(lock_held, "transcribe_stream", arg<std::string>("session_id"),
                                        arg<std::string>("audio_source_json"), opt<std::string>("options_json"));
const auto kTranscribeStreamStop = function(lock_released, "transcribe_stream_stop", arg<std::string>("session_id"));
const auto kTranscribeStreamPush =
    function(lock_released, "transcribe_stream_push", arg<std::string>("session_id"), arg<Bytes>("pcm_frame"));
const auto kTtsStreamStart = function(lock_held, "tts_stream_start", arg<std::string>("stream_id"),
                                      arg<std::string>("text"), opt<std::string>("options_json"));
const auto kTtsStreamCancel = function(lock_released, "tts_stream_cancel", arg<std::string>("stream_id"));
const auto kListTtsStreams = function(lock_held, "list_tts_streams");
const auto kListVoiceSessions = function(lock_held, "list_voice_sessions");
const auto kListVoiceProviders = function(lock_held, "list_voice_providers");
const auto kEnrollSpeaker = function(lock_released, "enroll_speaker", arg<std::string>("label"),
                                     arg<std::string>("audio_json"));
const auto kListEnrollments = function(lock_held, "list_enrollments");
const auto kRemoveEnrollment = function(lock_held, "remove_enrollment", arg<std::string>("label"));

}  // namespace

void bind_voice_functions(py::module_& m) {
  def_function(m, kTranscribeStream,
               "Always raises RuntimeError: streaming transcription is served by the daemon's WebSocket.",
               [](std::string, std::string, std::optional<std::string>) { return voice::transcribe_stream(); });
  def_function(m, kTranscribeStreamStop,
               "Stop the voice session session_id, dropping its push handle first; returns "
               "{\"session_id\",\"stopped\":true}.",
               [](std::string session_id) {
                 return voice::transcribe_stream_stop(shared_session_registry(), std::move(session_id));
               });
  def_function(m, kTranscribeStreamPush,
               "Queue one frame of bytes, unchanged, for the pcm_push session session_id, waiting while its "
               "queue is full; returns {\"accepted\":true}.",
               [](std::string session_id, Bytes pcm_frame) {
                 return voice::transcribe_stream_push(shared_session_registry(), std::move(session_id),
                                                      std::move(pcm_frame));
               });
  def_function(m, kTtsStreamStart,
               "Always raises RuntimeError: text-to-speech streams are served by the daemon's WebSocket.",
               [](std::string, std::string, std::optional<std::string>) { return voice::tts_stream_start(); });
  def_function(m, kTtsStreamCancel,
               "Cancel the text-to-speech stream stream_id without waiting for it; returns "
               "{\"cancelled\",\"stream_id\"}, cancelled false when no such stream runs.",
               [](std::string stream_id) { return voice::tts_stream_cancel(std::move(stream_id)); });
  def_function(m, kListTtsStreams, "The ids of this process's text-to-speech streams: {\"streams\":[...]}.",
               [] { return to_py_str(voice::list_tts_streams()); });
  def_function(m, kListVoiceSessions, "The ids of this process's voice sessions: {\"sessions\":[...]}.",
               [] { return to_py_str(voice::list_voice_sessions(shared_session_registry())); });
  def_function(m, kListVoiceProviders, kNoDescription, [] { return to_py_str(voice::list_voice_providers()); });
  def_function(m, kEnrollSpeaker,
               "Compute a voiceprint from audio_json ({\"kind\":\"pcm\",\"data_b64\",\"sample_rate\","
               "\"channels\"} of 16-bit little-endian samples, or {\"kind\":\"wav\",\"path\"}) and save it under "
               "label; returns {\"label\",\"model_id\",\"path\"}.",
               [](std::string label, std::string audio_json) {
                 return voice::enroll_speaker(std::move(label), std::move(audio_json));
               });
  def_function(m, kListEnrollments, kNoDescription, [] { return voice::list_enrollments(); });
  def_function(m, kRemoveEnrollment, kNoDescription,
               [](std::string label) { return voice::remove_enrollment(label); });
}

}  // namespace halyn_ffi_python
