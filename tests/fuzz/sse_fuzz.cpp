// Any bytes as a server-sent event stream, the first two giving a place to
// cut it: the events are the same whether the stream comes whole or in two
// chunks cut there.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "halyn/inference/stream/sse_decoder.hpp"

namespace {

using Events = std::vector<std::pair<std::string, std::string>>;

Events decode(std::string_view first, std::string_view second) {
  Events events;
  halyn_inference::stream::SseDecoder decoder;
  auto keep = [&events](std::string_view name, std::string_view data) { events.emplace_back(name, data); };
  decoder.feed(first, keep);
  decoder.feed(second, keep);
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::size_t cut = (std::size_t{data[0]} << 8 | data[1]) % (stream.size() + 1);
  if (decode(stream, {}) != decode(stream.substr(0, cut), stream.substr(cut))) __builtin_trap();
  return 0;
}
