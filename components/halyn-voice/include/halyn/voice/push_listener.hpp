// The audio source of a listener of kind "pcm_push": byte buffers that
// callers push and the listener reads, through a bounded queue.
//
// `make_push_source` answers both ends: the `PushHandle` callers keep and the
// receiver the listener reads. Copies of a handle share the queue; when the
// last copy is gone the listener reads the end of its input. When the
// listener is gone (its receiver closed or destroyed), every feed fails.
// A feeder waits while the queue holds `kPushQueueCapacity` buffers, so a
// slow listener slows its feeders instead of growing without bound.
//
// Thread-safety: handles and their copies may feed from any thread at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/bounded_queue.hpp"
#include "halyn/core/error.hpp"
#include "halyn/voice/error.hpp"

namespace halyn_voice::push_listener {

inline constexpr std::string_view kPushSourceKind = "pcm_push";
inline constexpr std::size_t kPushQueueCapacity = 64;

// One pushed buffer, as the caller gave it: its layout is the listener's.
using PcmBuffer = std::vector<std::uint8_t>;

class PushHandle {
 public:
  explicit PushHandle(halyn_core::BoundedSender<PcmBuffer> sender) : sender_(std::move(sender)) {}

  // Queues `bytes` unchanged, waiting for room while the queue is full;
  // "voice listener not running" once the listener is gone.
  boost::asio::awaitable<halyn_core::Result<void, VoiceError>> feed_pcm(PcmBuffer bytes) const;

 private:
  halyn_core::BoundedSender<PcmBuffer> sender_;
};

// A handle and the receiving end its listener reads.
std::pair<PushHandle, halyn_core::BoundedReceiver<PcmBuffer>> make_push_source(
    std::size_t capacity = kPushQueueCapacity);

}  // namespace halyn_voice::push_listener
