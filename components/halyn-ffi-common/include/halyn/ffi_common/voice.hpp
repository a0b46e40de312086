// The voice bridges: the JSON wrapping of the voiceprint store's listing and
// removal (halyn/voice/enrollment_store.hpp) and of the built-in provider
// table. Failures are RuntimeErrors with the VoiceError's display text.
//
// Synchronous, on the calling thread; no state of their own.
#pragma once

#include <string>
#include <string_view>

#include "halyn/ffi_common/bridge_error.hpp"
#include "halyn/voice/error.hpp"

namespace halyn_ffi_common {

BridgeError wrap_error(std::type_identity<BridgeErrc>, const halyn_voice::VoiceError& e);

}  // namespace halyn_ffi_common

namespace halyn_ffi_common::voice {

// {"enrollments":[{"label","model_id","path"}, …]}, by label.
BridgeResult<std::string> list_enrollments();
// {"label":…,"removed":true}; a label never enrolled counts as removed.
BridgeResult<std::string> remove_enrollment(std::string_view label);
// The provider table as a JSON array, in table order.
std::string list_voice_providers();

}  // namespace halyn_ffi_common::voice
