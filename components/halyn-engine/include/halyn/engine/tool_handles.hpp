// The handles of streaming and long-running tool calls.
//
// Dispatch does not wait for such a call: it registers a handle, starts a
// drain task that collects the tool's chunks into the handle's entry in the
// background, and answers the action at once with {"status": "running",
// "tool_handle": id}. A drain ends at the first terminal chunk (a final
// result or an error), when the stream ends, or when the handle's token is
// cancelled; a tool that fails later therefore never fails its action, only
// its entry.
//
// What must stay true:
// - An entry keeps at most kMaxBufferedChunks chunks, oldest dropped first
//   and counted in `dropped_chunks`; nothing changes after its first
//   terminal chunk.
// - Cancellation stops collection and leaves the entry as it stands, still
//   running; running entries are never reaped. A finished entry is reaped
//   by the first registration at least kRetention after it finished.
// - Every accepted chunk is published as a ToolStreamEvent on a broadcast
//   channel of kEventCapacity; a lagging subscriber loses the oldest events.
//
// Thread-safety: any thread. The map sits behind one asynchronous mutex,
// taken once per registration and once per chunk, and never held while a
// drain waits for its next chunk. A drain task keeps its registry alive.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "halyn/core/async_rw_lock.hpp"
#include "halyn/core/broadcast_channel.hpp"
#include "halyn/core/cancel_token.hpp"
#include "halyn/core/clock.hpp"
#include "halyn/core/json.hpp"
#include "halyn/engine/tool_stream.hpp"

namespace halyn_engine::tool_handles {

inline constexpr std::size_t kMaxBufferedChunks = 1024;
inline constexpr std::chrono::seconds kRetention{900};
inline constexpr std::size_t kEventCapacity = 256;

// The error of a stream whose senders all went away before a terminal chunk.
inline constexpr std::string_view kClosedWithoutTerminal = "tool stream closed without a terminal chunk";

enum class HandleStatus { running, completed, failed };

struct HandleEntry {
  std::string tool;
  // The action that started the stream.
  std::string action_id;
  // The most recent chunks, oldest first.
  std::deque<ToolStreamChunk> chunks;
  std::optional<halyn_core::json::Json> result;
  std::optional<std::string> error;
  // When the entry stopped running.
  std::optional<halyn_core::MonotonicClock::time_point> finished_at;
  // Chunks discarded from the front of a full buffer.
  std::uint64_t dropped_chunks = 0;
  HandleStatus status = HandleStatus::running;
  // Stops the entry's drain task.
  halyn_core::CancelToken cancel;
};

// One accepted chunk and the handle it belongs to.
struct ToolStreamEvent {
  std::string handle_id;
  ToolStreamChunk chunk;
};

// A new handle id: a random (version 4) UUID as 32 lower-case hexadecimal
// digits.
std::string new_handle_id();

class ToolHandleRegistry {
 public:
  // Finished entries age on `clock`, which must outlive the registry.
  explicit ToolHandleRegistry(halyn_core::MonotonicClock& clock = halyn_core::steady_clock_source());

  // Stores `entry` under `id`, replacing any entry stored there, after
  // removing the finished entries old enough to go.
  boost::asio::awaitable<void> register_handle(std::string id, HandleEntry entry);

  // The step of a drain for one chunk: buffers and publishes it unless the
  // entry is gone or no longer running; a terminal chunk finishes the entry.
  boost::asio::awaitable<void> push_chunk(std::string id, ToolStreamChunk chunk);

  // The step of a drain whose stream ended: a running entry fails with
  // kClosedWithoutTerminal.
  boost::asio::awaitable<void> mark_stream_closed(std::string id);

  // A copy of the entry under `id`, if any.
  boost::asio::awaitable<std::optional<HandleEntry>> entry(std::string id);

  // A subscriber to the events published from now on.
  halyn_core::BroadcastChannel<ToolStreamEvent>::Subscription subscribe() { return events_.subscribe(); }

 private:
  using Entries = std::map<std::string, HandleEntry, std::less<>>;

  void reap_expired(Entries& entries) const;

  halyn_core::MonotonicClock* clock_;
  halyn_core::BroadcastChannel<ToolStreamEvent> events_{kEventCapacity};
  halyn_core::AsyncLocked<Entries> handles_;
};

// Starts the drain of `receiver` into the entry `id` as a detached task on
// `executor` and returns at once.
void spawn_drain(boost::asio::any_io_executor executor, std::shared_ptr<ToolHandleRegistry> registry,
                 std::string id, ToolStreamReceiver receiver, halyn_core::CancelToken cancel);

// Registers a running entry for a stream the host has accepted, starts its
// drain on the calling coroutine's executor and answers {"status":
// "running", "tool_handle": id}.
boost::asio::awaitable<halyn_core::json::Json> start_handle(std::shared_ptr<ToolHandleRegistry> registry,
                                                            std::string tool, std::string action_id,
                                                            ToolStreamReceiver receiver);

}  // namespace halyn_engine::tool_handles
