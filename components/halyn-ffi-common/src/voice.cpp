#include "halyn/ffi_common/voice.hpp"

#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "halyn/core/base64.hpp"
#include "halyn/core/json.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/core/text.hpp"
#include "halyn/voice/enrollment_store.hpp"
#include "halyn/voice/providers_info.hpp"

namespace halyn_ffi_common {

BridgeError wrap_error(std::type_identity<BridgeErrc>, const halyn_voice::VoiceError& e) {
  return BridgeError(BridgeErrc::runtime_error, e.message);
}

}  // namespace halyn_ffi_common

namespace halyn_ffi_common::voice {

namespace {

namespace json = halyn_core::json;
namespace store = halyn_voice::enrollment_store;
using halyn_core::Result;
using halyn_voice::VoiceError;

// What the strict decoder refuses, said once for every fault.
constexpr std::string_view kBase64Rule =
    "not standard Base64 (only A-Z, a-z, 0-9, '+' and '/', padded with '=' to a multiple of four characters, "
    "no white space)";

std::string display_path(const std::filesystem::path& path) { return halyn_core::to_utf8_lossy(path.string()); }

json::Json id_list(std::string_view key, std::vector<std::string> ids) {
  auto rows = json::Json::array();
  for (std::string& id : ids) rows.push_back(std::move(id));
  return {{std::string(key), std::move(rows)}};
}

VoiceBridgeError wrapped(VoiceBridgeErrc kind, const VoiceError& e) {
  return halyn_core::make_error(kind, e.message).keep_cause(e);
}

// The samples of little-endian 16-bit PCM in strict Base64.
Result<std::vector<std::int16_t>, VoiceBridgeError> pcm_samples(std::string_view data_b64) {
  std::optional<std::string> bytes = halyn_core::decode_base64(data_b64);
  if (!bytes) return halyn_core::fail(VoiceBridgeErrc::invalid_pcm_base64, kBase64Rule);
  if (bytes->size() % 2 != 0) return halyn_core::fail(VoiceBridgeErrc::odd_pcm_length);
  std::vector<std::int16_t> samples(bytes->size() / 2);
  const auto* raw = reinterpret_cast<const unsigned char*>(bytes->data());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(raw[2 * i] | raw[2 * i + 1] << 8));
  }
  return samples;
}

// A refusal of the store's enrolment, after the fixed prefix.
Result<store::Enrollment, VoiceBridgeError> prefixed(Result<store::Enrollment, VoiceError> enrolled) {
  if (!enrolled) return std::unexpected(wrapped(VoiceBridgeErrc::enroll_failed, enrolled.error()));
  return std::move(*enrolled);
}

Result<store::Enrollment, VoiceBridgeError> enroll_from(std::string_view label, const PcmAudio& pcm) {
  HALYN_ASSIGN_OR_RETURN(const std::vector<std::int16_t> samples, pcm_samples(pcm.data_b64));
  return prefixed(store::enroll_from_pcm(label, samples, pcm.sample_rate, pcm.channels));
}

Result<store::Enrollment, VoiceBridgeError> enroll_from(std::string_view label, const WavAudio& wav) {
  return prefixed(store::enroll_from_wav(label, std::filesystem::path(wav.path)));
}

// The whole enrolment, on a blocking-pool thread. The audio text is taken
// over so that its buffer, and every large one made from it, is freed here
// rather than on the asynchronous worker that resumes the caller.
BridgeResult<std::string> enroll_now(const std::string& label, std::string audio_json) {
  auto audio = json::read<EnrollAudioSpec>(audio_json);
  std::string().swap(audio_json);
  if (!audio) return halyn_core::fail(VoiceBridgeErrc::invalid_audio_json, audio.error().message);
  const auto& kinds = static_cast<const std::variant<PcmAudio, WavAudio>&>(*audio);
  HALYN_ASSIGN_OR_RETURN(const store::Enrollment enrolled,
                         std::visit([&label](const auto& kind) { return enroll_from(label, kind); }, kinds));
  HALYN_ASSIGN_OR_RETURN(const std::filesystem::path path, store::save_enrollment(enrolled));
  json::Json result = {{"label", enrolled.label},
                       {"model_id", enrolled.embedding.model},
                       {"path", display_path(path)}};
  return json::write(result);
}

}  // namespace

BridgeError wrap_error(std::type_identity<BridgeErrc>, const VoiceBridgeError& e) {
  return BridgeError(BridgeErrc::runtime_error, e.message);
}

PushHandles& push_handles() {
  // Left to the end of the process: late callers may still use it while
  // exit handlers run.
  static PushHandles& handles = *new PushHandles();
  return handles;
}

TtsStreamHandles& tts_stream_handles() {
  static TtsStreamHandles& handles = *new TtsStreamHandles();
  return handles;
}

const std::shared_ptr<VoiceSessionRegistry>& shared_session_registry() {
  return halyn_voice::session::shared_registry();
}

BridgeOutcome<std::string> enroll_speaker(std::string label, std::string audio_json) {
  // A task that ends by an exception is reported, never rethrown into the
  // binding.
  BridgeResult<std::string> enrolled = co_await halyn_core::run_blocking(
      [label = std::move(label), audio_json = std::move(audio_json)]() mutable -> BridgeResult<std::string> {
        try {
          return enroll_now(label, std::move(audio_json));
        } catch (const std::exception& e) {
          return halyn_core::fail(VoiceBridgeErrc::blocking_task, e.what());
        } catch (...) {
          return halyn_core::fail(VoiceBridgeErrc::blocking_task, "unknown exception");
        }
      });
  co_return enrolled;
}

BridgeResult<std::string> list_enrollments() {
  HALYN_ASSIGN_OR_RETURN(const auto enrollments, store::list_enrollments());
  auto rows = json::Json::array();
  for (const auto& info : enrollments) {
    rows.push_back({{"label", info.label}, {"model_id", info.model_id}, {"path", display_path(info.path)}});
  }
  json::Json result = {{"enrollments", std::move(rows)}};
  return json::write(result);
}

BridgeResult<std::string> remove_enrollment(std::string_view label) {
  HALYN_TRY(store::remove_enrollment(label));
  json::Json result = {{"label", std::string(label)}, {"removed", true}};
  return json::write(result);
}

std::string list_voice_providers() { return halyn_voice::providers_info::list_voice_providers_json(); }

std::string list_voice_sessions(std::shared_ptr<VoiceSessionRegistry> registry) {
  std::vector<std::string> ids = registry->list();
  registry.reset();
  return json::write(id_list("sessions", std::move(ids)));
}

std::string list_tts_streams() { return json::write(id_list("streams", tts_stream_handles().ids())); }

BridgeOutcome<std::string> transcribe_stream_push(std::shared_ptr<VoiceSessionRegistry> registry,
                                                  std::string session_id,
                                                  halyn_voice::push_listener::PcmBuffer frame) {
  if (!registry->contains(session_id)) co_return halyn_core::fail(VoiceBridgeErrc::unknown_session, session_id);
  std::optional<halyn_voice::push_listener::PushHandle> handle = push_handles().find(session_id);
  if (!handle) co_return halyn_core::fail(VoiceBridgeErrc::not_push_session, session_id);
  auto fed = co_await handle->feed_pcm(std::move(frame));
  if (!fed) co_return std::unexpected(wrapped(VoiceBridgeErrc::push_failed, fed.error()));
  co_return std::string(R"({"accepted":true})");
}

BridgeOutcome<std::string> transcribe_stream_stop(std::shared_ptr<VoiceSessionRegistry> registry,
                                                  std::string session_id) {
  // Dropped here, whatever the stop below answers.
  push_handles().take(session_id);
  auto stopped = co_await registry->stop(session_id);
  if (!stopped) co_return std::unexpected(wrapped(VoiceBridgeErrc::session_stop_failed, stopped.error()));
  json::Json result = {{"session_id", std::move(session_id)}, {"stopped", true}};
  co_return json::write(result);
}

BridgeOutcome<std::string> tts_stream_cancel(std::string stream_id) {
  std::optional<TtsStreamHandle> stream = tts_stream_handles().take(stream_id);
  if (stream) stream->abort();
  json::Json result = {{"cancelled", stream.has_value()}, {"stream_id", std::move(stream_id)}};
  co_return json::write(result);
}

BridgeResult<void> transcribe_stream() { return halyn_core::fail(VoiceBridgeErrc::transcribe_stream_refused); }

BridgeResult<void> tts_stream_start() { return halyn_core::fail(VoiceBridgeErrc::tts_stream_start_refused); }

}  // namespace halyn_ffi_common::voice
