// Which exception each failure is raised as: the one table the bindings rely on.
#include <gtest/gtest.h>

#include "halyn/ffi_common/bridge_error.hpp"

namespace {

namespace fc = halyn_ffi_common;
namespace dc = halyn_daemon_client;
using fc::BridgeErrc;
using fc::BridgeError;

TEST(BridgeError, EachLowerFailureMapsOntoOneException) {
  const halyn_proto::DaemonRpcError answer{-32601, "method not found", halyn_core::json::Json{{"x", 1}}};
  struct Case {
    const char* name;
    BridgeError error;
    BridgeErrc kind;
    std::string message;
  };
  const Case cases[] = {
      {"malformed argument", halyn_core::make_error(fc::CallErrc::invalid_scope_json, "EOF"), BridgeErrc::value_error,
       "invalid scope JSON: EOF"},
      {"refused method", halyn_core::make_error(fc::CallErrc::open_session_not_exposed), BridgeErrc::runtime_error,
       std::string(fc::error_format(fc::CallErrc::open_session_not_exposed))},
      {"daemon answer", dc::DaemonCallError::rpc(answer), BridgeErrc::daemon_rpc_error, "method not found"},
      {"link failure", dc::DaemonCallError(halyn_core::make_error(dc::LinkErrc::channel_closed, "m")),
       BridgeErrc::runtime_error, "rpc channel closed for m"},
      {"re-entry", halyn_core::make_error(halyn_core::RuntimeErrc::reentry), BridgeErrc::panic,
       std::string(halyn_core::error_format(halyn_core::RuntimeErrc::reentry))},
      {"no runtime", halyn_core::make_error(halyn_core::RuntimeErrc::unavailable, "no threads"),
       BridgeErrc::runtime_error, "building the async runtime failed: no threads"},
      {"receipt refused", dc::ConsumerError(dc::ConsumerErrc{}, "bad receipt"), BridgeErrc::value_error,
       "bad receipt"},
      {"proxy", halyn_core::make_error(dc::ProxyErrc::call, "gone"), BridgeErrc::runtime_error, "gone"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.kind, c.kind) << c.name;
    EXPECT_EQ(c.error.message, c.message) << c.name;
    EXPECT_EQ(c.error.rpc.has_value(), c.kind == BridgeErrc::daemon_rpc_error) << c.name;
  }
  EXPECT_EQ(BridgeError(dc::DaemonCallError::rpc(answer)).rpc, answer);
}

}  // namespace
