// An answer of the daemon that is an error: a JSON-RPC error object.
//
// A plain value. What a failed call answers as a whole (this, or a failure
// of the link) is the daemon client's `DaemonCallError`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "halyn/core/json.hpp"

namespace halyn_proto {

// JSON-RPC error codes this system sends or tells apart.
inline constexpr std::int64_t kMethodNotFound = -32601;
inline constexpr std::int64_t kServerError = -32000;

struct DaemonRpcError {
  std::int64_t code = 0;
  std::string message;
  // Present only when the daemon sent a non-null "data" member.
  std::optional<halyn_core::json::Json> data;

  // The code in decimal, one blank, the message.
  std::string display() const;
  // By the code's meaning in JSON-RPC 2.0: a request that does not parse, is
  // not a request or has bad params is invalid_input, an unknown method
  // not_found, anything else (the daemon's own failures) internal.
  halyn_core::FailureClass failure_class() const;
  friend bool operator==(const DaemonRpcError&, const DaemonRpcError&) = default;
};

}  // namespace halyn_proto
