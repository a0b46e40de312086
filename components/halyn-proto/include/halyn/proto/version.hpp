// Versions this client announces to the daemon in `server.handshake`.
#pragma once

#include <cstdint>
#include <string_view>

namespace halyn_proto {

// Also the Python module's `__version__`.
inline constexpr std::string_view kClientVersion = "0.57.1-nightly.20261009";

// Wire protocol version; the daemon must speak exactly this one.
inline constexpr std::uint32_t kProtocolVersion = 3;

}  // namespace halyn_proto
