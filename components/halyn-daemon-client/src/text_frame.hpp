// Client-to-daemon WebSocket text frames, framed by the link itself so that
// the frames queued while a write is on the wire can leave in one write.
//
// Each message is one final text frame, masked as every frame from a client
// must be, with the shortest length form that holds its payload.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace halyn_daemon_client::detail {

// Appends the frame of `payload` masked with `mask` (its bytes in network order).
void append_text_frame(std::string& out, std::string_view payload, std::uint32_t mask);

// Masking keys that a peer cannot predict from the keys it saw before: drawn
// from the system's cryptographic generator, a batch at a time so that a frame
// costs no system call. One user at a time (the link holds it under a lock).
class FrameMasks {
 public:
  std::uint32_t next();

 private:
  std::array<std::uint32_t, 256> batch_{};
  std::size_t used_ = batch_.size();
};

}  // namespace halyn_daemon_client::detail
