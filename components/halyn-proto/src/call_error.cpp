#include "halyn/proto/call_error.hpp"

#include <fmt/format.h>

namespace halyn_proto {

std::string DaemonRpcError::display() const { return fmt::format("{} {}", code, message); }

}  // namespace halyn_proto
