#include "halyn/ffi_common/a2a.hpp"

#include "halyn/ffi_common/runtime_calls.hpp"

namespace halyn_ffi_common::a2a {

bool shares_session_runtime(std::string_view params_json) {
  auto params = halyn_core::json::parse(params_json);
  if (!params || !params->is_object()) return false;
  auto member = params->find("share_session_runtime");
  return member != params->end() && member->is_boolean() && member->get<bool>();
}

BridgeOutcome<std::string> call(std::shared_ptr<halyn_daemon_client::DaemonClient> client, std::string method,
                                std::optional<std::string> params_json) {
  halyn_core::json::Json params = nullptr;
  if (params_json) {
    auto value = halyn_core::json::parse(*params_json);
    if (!value) {
      co_return std::unexpected(BridgeError(BridgeErrc::runtime_error,
                                            "invalid " + method + " params JSON: " + value.error().message));
    }
    params = std::move(*value);
  }
  co_return co_await dispatch(std::move(client), std::move(method), std::move(params));
}

BridgeOutcome<std::string> dispatch(std::shared_ptr<halyn_daemon_client::DaemonClient> client, std::string method,
                                    halyn_core::json::Json params) {
  return daemon_call_text(std::move(client), std::move(method), std::move(params));
}

}  // namespace halyn_ffi_common::a2a
