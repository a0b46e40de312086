// Any bytes as a provider's streamed reply, the first byte choosing the
// provider's protocol and the next two a place to cut the body: the folded
// reply and its notices are the same whether the body comes whole or in two
// chunks cut there.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "halyn/inference/schema/model_source.hpp"
#include "halyn/inference/stream/provider_stream.hpp"

namespace stream = halyn_inference::stream;
using halyn_inference::schema::ApiProtocol;

namespace {

constexpr ApiProtocol kProtocols[] = {
    ApiProtocol::open_ai_compat, ApiProtocol::open_router, ApiProtocol::open_ai_responses, ApiProtocol::anthropic,
    ApiProtocol::google,         ApiProtocol::azure_open_ai, ApiProtocol::vertex_ai,       ApiProtocol::bedrock,
};

struct Folded {
  stream::AccumulatedReplyWithItems reply;
  std::size_t notices;
};

Folded fold(ApiProtocol protocol, std::string_view first, std::string_view second) {
  stream::ProviderStream reader(protocol);
  reader.feed(first);
  reader.feed(second);
  const std::size_t notices = reader.notices().size();
  return {std::move(reader).finish(), notices};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const ApiProtocol protocol = kProtocols[data[0] % std::size(kProtocols)];
  const std::string_view body(reinterpret_cast<const char*>(data) + 3, size - 3);
  const std::size_t cut = (std::size_t{data[1]} << 8 | data[2]) % (body.size() + 1);
  const Folded whole = fold(protocol, body, {});
  const Folded split = fold(protocol, body.substr(0, cut), body.substr(cut));
  if (!(whole.reply == split.reply) || whole.notices != split.notices) __builtin_trap();
  return 0;
}
