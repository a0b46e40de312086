// Any bytes as a frame from the daemon: it reads or fails, and one that reads
// has a kind.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "halyn/proto/frame.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto frame = halyn_proto::parse_incoming_frame(text);
  if (!frame) return 0;
  (void)halyn_proto::classify(*frame);
  (void)halyn_proto::response_id(*frame);
  return 0;
}
