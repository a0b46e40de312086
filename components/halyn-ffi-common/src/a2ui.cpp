#include "halyn/ffi_common/a2ui.hpp"

namespace halyn_ffi_common {

BridgeError wrap_error(std::type_identity<BridgeErrc>, const halyn_a2ui::A2uiError& e) {
  return BridgeError(BridgeErrc::runtime_error, e.message);
}

}  // namespace halyn_ffi_common

namespace halyn_ffi_common::a2ui {

BridgeResult<std::string> validate_payload(std::string_view value_json) {
  auto value = halyn_core::json::read<halyn_core::json::Json>(value_json);
  if (!value) return std::unexpected(BridgeError(BridgeErrc::runtime_error, "invalid JSON payload: " + value.error().message));
  HALYN_TRY(halyn_a2ui::A2uiSurfaceStore::shared().validate_payload(*value));
  return std::string("null");
}

}  // namespace halyn_ffi_common::a2ui
