// Client-to-daemon WebSocket text frames, framed by the link itself so that
// the frames queued while a write is on the wire can leave in one write.
//
// Each message is one final text frame, masked as every frame from a client
// must be, with the shortest length form that holds its payload.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace halyn_daemon_client::detail {

// Appends the frame of `payload` masked with `mask` (its bytes in network order).
void append_text_frame(std::string& out, std::string_view payload, std::uint32_t mask);

// Masking keys that a peer cannot predict from the keys it saw before.
class FrameMasks {
 public:
  FrameMasks() : engine_(std::random_device{}()) {}
  std::uint32_t next() { return static_cast<std::uint32_t>(engine_()); }

 private:
  std::mt19937 engine_;
};

}  // namespace halyn_daemon_client::detail
