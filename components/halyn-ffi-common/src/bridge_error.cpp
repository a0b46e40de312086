#include "halyn/ffi_common/bridge_error.hpp"

namespace halyn_ffi_common {

using halyn_core::FailureClass;

namespace {

// Keeps what the wrapped failure was: the bridge kind says only which Python
// exception it becomes.
BridgeError keeping(BridgeError error, FailureClass cause) {
  error.keep_class(cause);
  return error;
}

}  // namespace

BridgeError wrap_error(std::type_identity<BridgeErrc>, const CallError& e) {
  BridgeError error(bridge_kind(e.kind), e.message);
  error.keep_cause(e);
  return error;
}

BridgeError wrap_error(std::type_identity<BridgeErrc>, const halyn_daemon_client::DaemonCallError& e) {
  if (const auto* answer = e.rpc_error()) {
    return keeping(BridgeError(BridgeErrc::daemon_rpc_error, answer->message, *answer), e.failure_class());
  }
  return keeping(BridgeError(BridgeErrc::runtime_error, e.display()), e.failure_class());
}

BridgeError wrap_error(std::type_identity<BridgeErrc>, const halyn_core::RuntimeError& e) {
  switch (e.kind) {
    case halyn_core::RuntimeErrc::reentry: return halyn_core::make_error(CallErrc::reentry, e.message).keep_cause(e);
    case halyn_core::RuntimeErrc::unavailable:
    case halyn_core::RuntimeErrc::stopped: break;
  }
  return halyn_core::make_error(CallErrc::runtime_unavailable, e.message).keep_cause(e);
}

BridgeError wrap_error(std::type_identity<BridgeErrc>, const halyn_daemon_client::ConsumerError& e) {
  return halyn_core::make_error(CallErrc::consumer_rejected, e.message).keep_cause(e);
}

BridgeError wrap_error(std::type_identity<BridgeErrc>, const halyn_daemon_client::ProxyError& e) {
  return halyn_core::make_error(CallErrc::call_failed, e.message).keep_cause(e);
}

BridgeError wrap_error(std::type_identity<BridgeErrc>, const halyn_daemon_client::LinkError& e) {
  return halyn_core::make_error(CallErrc::call_failed, e.message).keep_cause(e);
}

BridgeError wrap_error(std::type_identity<BridgeErrc>, const JsonIoError& e) {
  return keeping(BridgeError(BridgeErrc::value_error, e.message), e.failure_class());
}

BridgeError wrap_error(std::type_identity<BridgeErrc>, const PolicyBridgeError& e) {
  return keeping(BridgeError(BridgeErrc::value_error, e.message), e.failure_class());
}

}  // namespace halyn_ffi_common
