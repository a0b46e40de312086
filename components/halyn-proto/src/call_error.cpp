#include "halyn/proto/call_error.hpp"

#include <fmt/format.h>

namespace halyn_proto {

std::string DaemonRpcError::display() const { return fmt::format("{} {}", code, message); }

halyn_core::FailureClass DaemonRpcError::failure_class() const {
  constexpr std::int64_t kParseError = -32700;
  constexpr std::int64_t kInvalidRequest = -32600;
  constexpr std::int64_t kInvalidParams = -32602;
  switch (code) {
    case kParseError:
    case kInvalidRequest:
    case kInvalidParams: return halyn_core::FailureClass::invalid_input;
    case kMethodNotFound: return halyn_core::FailureClass::not_found;
    default: return halyn_core::FailureClass::internal;
  }
}

}  // namespace halyn_proto
