#include "halyn/proto/call_error.hpp"

#include <fmt/format.h>

namespace halyn_proto {

std::string DaemonRpcError::display() const { return fmt::format("{} {}", code, message); }

std::string DaemonCallError::display() const {
  if (const auto* rpc = rpc_error()) return rpc->display();
  return std::get<std::string>(value_);
}

}  // namespace halyn_proto
