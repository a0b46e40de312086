#include "halyn/voice/push_listener.hpp"

namespace halyn_voice::push_listener {

boost::asio::awaitable<halyn_core::Result<void, VoiceError>> PushHandle::feed_pcm(PcmBuffer bytes) const {
  const bool sent = co_await sender_.send(std::move(bytes));
  if (!sent) co_return halyn_core::fail(VoiceErrc::listener_not_running);
  co_return halyn_core::Result<void, VoiceError>();
}

std::pair<PushHandle, halyn_core::BoundedReceiver<PcmBuffer>> make_push_source(std::size_t capacity) {
  auto [sender, receiver] = halyn_core::make_bounded_queue<PcmBuffer>(capacity);
  return {PushHandle(std::move(sender)), std::move(receiver)};
}

}  // namespace halyn_voice::push_listener
