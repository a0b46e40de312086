#include "halyn/ffi_common/a2ui.hpp"

#include "halyn/ffi_common/runtime_calls.hpp"

namespace halyn_ffi_common {

BridgeError wrap_error(std::type_identity<BridgeErrc>, const halyn_a2ui::A2uiError& e) {
  return BridgeError(BridgeErrc::runtime_error, e.message);
}

}  // namespace halyn_ffi_common

namespace halyn_ffi_common::a2ui {
namespace {

struct MethodRow {
  std::string_view name;
  // The lead of the reading error of a JSON argument; empty for a method
  // whose argument is not JSON.
  std::string_view invalid;
};

MethodRow row_of(Method method) {
  switch (method) {
    case Method::apply: return {"a2ui.apply", "invalid A2UI envelope: "};
    case Method::action: return {"a2ui.action", "invalid A2UI action JSON: "};
    case Method::ingest: return {"a2ui.ingest", "invalid A2UI payload: "};
    case Method::get: return {"a2ui.get", ""};
    case Method::surfaces: return {"a2ui.surfaces", ""};
    case Method::reap: return {"a2ui.reap", ""};
    case Method::capabilities: return {"a2ui.capabilities", ""};
  }
  return {};
}

}  // namespace

BridgeOutcome<std::string> call(std::shared_ptr<halyn_daemon_client::DaemonClient> client, Method method,
                                std::string argument) {
  const MethodRow row = row_of(method);
  halyn_core::json::Json params = nullptr;
  if (!row.invalid.empty()) {
    auto value = halyn_core::json::parse(argument);
    if (!value) co_return std::unexpected(BridgeError(BridgeErrc::runtime_error, std::string(row.invalid) + value.error().message));
    params = std::move(*value);
  } else if (method == Method::get) {
    params = {{"surface_id", std::move(argument)}};
  }
  co_return co_await daemon_call_text(std::move(client), std::string(row.name), std::move(params));
}

BridgeResult<std::string> validate_payload(std::string_view value_json) {
  auto value = halyn_core::json::read<halyn_core::json::Json>(value_json);
  if (!value) return std::unexpected(BridgeError(BridgeErrc::runtime_error, "invalid JSON payload: " + value.error().message));
  HALYN_TRY(halyn_a2ui::A2uiSurfaceStore::shared().validate_payload(*value));
  return std::string("null");
}

}  // namespace halyn_ffi_common::a2ui
