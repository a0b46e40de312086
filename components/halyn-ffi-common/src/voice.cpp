#include "halyn/ffi_common/voice.hpp"

#include "halyn/core/text.hpp"
#include "halyn/voice/enrollment_store.hpp"
#include "halyn/voice/providers_info.hpp"

namespace halyn_ffi_common {

BridgeError wrap_error(std::type_identity<BridgeErrc>, const halyn_voice::VoiceError& e) {
  return BridgeError(BridgeErrc::runtime_error, e.message);
}

}  // namespace halyn_ffi_common

namespace halyn_ffi_common::voice {

BridgeResult<std::string> list_enrollments() {
  HALYN_ASSIGN_OR_RETURN(const auto enrollments, halyn_voice::enrollment_store::list_enrollments());
  auto rows = halyn_core::json::Json::array();
  for (const auto& info : enrollments) {
    rows.push_back({{"label", info.label},
                    {"model_id", info.model_id},
                    {"path", halyn_core::to_utf8_lossy(info.path.string())}});
  }
  halyn_core::json::Json result = {{"enrollments", std::move(rows)}};
  return halyn_core::json::write(result);
}

BridgeResult<std::string> remove_enrollment(std::string_view label) {
  HALYN_TRY(halyn_voice::enrollment_store::remove_enrollment(label));
  halyn_core::json::Json result = {{"label", std::string(label)}, {"removed", true}};
  return halyn_core::json::write(result);
}

std::string list_voice_providers() { return halyn_voice::providers_info::list_voice_providers_json(); }

}  // namespace halyn_ffi_common::voice
