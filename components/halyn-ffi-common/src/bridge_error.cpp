#include "halyn/ffi_common/bridge_error.hpp"

namespace halyn_ffi_common {

BridgeError wrap_error(std::type_identity<BridgeErrc>, const CallError& e) {
  return BridgeError(bridge_kind(e.kind), e.message);
}

BridgeError wrap_error(std::type_identity<BridgeErrc>, const halyn_daemon_client::DaemonCallError& e) {
  if (const auto* answer = e.rpc_error()) return BridgeError(BridgeErrc::daemon_rpc_error, answer->message, *answer);
  return BridgeError(BridgeErrc::runtime_error, e.display());
}

BridgeError wrap_error(std::type_identity<BridgeErrc>, const halyn_core::RuntimeError& e) {
  switch (e.kind) {
    case halyn_core::RuntimeErrc::reentry: return halyn_core::make_error(CallErrc::reentry, e.message);
    case halyn_core::RuntimeErrc::unavailable:
    case halyn_core::RuntimeErrc::stopped: break;
  }
  return halyn_core::make_error(CallErrc::runtime_unavailable, e.message);
}

BridgeError wrap_error(std::type_identity<BridgeErrc>, const halyn_daemon_client::ConsumerError& e) {
  return halyn_core::make_error(CallErrc::consumer_rejected, e.message);
}

BridgeError wrap_error(std::type_identity<BridgeErrc>, const halyn_daemon_client::ProxyError& e) {
  return halyn_core::make_error(CallErrc::call_failed, e.message);
}

BridgeError wrap_error(std::type_identity<BridgeErrc>, const halyn_daemon_client::LinkError& e) {
  return halyn_core::make_error(CallErrc::call_failed, e.message);
}

BridgeError wrap_error(std::type_identity<BridgeErrc>, const JsonIoError& e) {
  return BridgeError(BridgeErrc::value_error, e.message);
}

BridgeError wrap_error(std::type_identity<BridgeErrc>, const PolicyBridgeError& e) {
  return BridgeError(BridgeErrc::value_error, e.message);
}

}  // namespace halyn_ffi_common
