// The speech providers built into this system, as a fixed table for listings.
#pragma once

#include <string>

#include "halyn/core/record.hpp"

namespace halyn_voice::providers_info {

enum class VoiceProviderKind { stt, tts };

inline const auto& json_enum(std::type_identity<VoiceProviderKind>) {
  static const halyn_core::json::Enumeration<VoiceProviderKind> e(
      {{VoiceProviderKind::stt, "stt"}, {VoiceProviderKind::tts, "tts"}});
  return e;
}

// One row; (id, kind) is unique, an id alone is not.
struct VoiceProviderInfo {
  std::string id;
  VoiceProviderKind kind{};
  // Compiled into this system.
  bool available = false;
  std::string description;
};

inline const auto& json_record(std::type_identity<VoiceProviderInfo>) {
  using namespace halyn_core::json;
  static const Record<VoiceProviderInfo> r("VoiceProviderInfo", {
      field("id", &VoiceProviderInfo::id),
      field("kind", &VoiceProviderInfo::kind),
      field("available", &VoiceProviderInfo::available),
      field("description", &VoiceProviderInfo::description),
  });
  return r;
}

// The eight rows as a compact JSON array, in table order. Never fails.
std::string list_voice_providers_json();

}  // namespace halyn_voice::providers_info
