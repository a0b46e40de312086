// Running voice sessions: each a listener (a source of audio feeding a
// transcription) with the time of its last activity, registered under an id
// so that later calls can find, stop or reap it.
//
// A registry is shared (`create` answers a shared pointer) and may be used
// from any thread at once; no lock of the map is held across a wait, so a
// slow listener's stop holds up nothing but its own session. Its idle sweeper
// holds only a weak reference and ends at the first tick after the registry
// is gone. `shared_registry()` is the one registry of the process.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/async_mutex.hpp"
#include "halyn/core/clock.hpp"
#include "halyn/core/error.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/voice/error.hpp"

namespace halyn_voice::session {

// What a session runs. `stop` asks it to stop and completes once it has
// ended; it is called at most once at a time (the session's lock).
class VoiceListener {
 public:
  virtual ~VoiceListener() = default;
  virtual boost::asio::awaitable<halyn_core::Result<void, VoiceError>> stop() = 0;
};

class VoiceSession {
 public:
  // `last_activity` in whole seconds since the Unix epoch.
  VoiceSession(std::unique_ptr<VoiceListener> listener, std::int64_t last_activity);

  std::int64_t last_activity() const { return last_activity_.load(std::memory_order_relaxed); }
  void touch(std::int64_t epoch_seconds) { last_activity_.store(epoch_seconds, std::memory_order_relaxed); }

  // Takes the listener's lock, stops the listener and waits for its end;
  // fails with the listener's error.
  boost::asio::awaitable<halyn_core::Result<void, VoiceError>> stop();

 private:
  halyn_core::AsyncMutex lock_;
  std::unique_ptr<VoiceListener> listener_;
  std::atomic<std::int64_t> last_activity_;
};

struct RegistryOptions {
  // A session idle for longer is reaped.
  std::chrono::seconds idle_limit{300};
  // The sweeper's first tick is at once, the next ones this far apart.
  std::chrono::nanoseconds sweep_period{std::chrono::seconds(60)};
  // What the sweeper sleeps on (the steady clock when null); it must live
  // as long as the process, since the sweeper may outlive the registry by
  // one period.
  halyn_core::MonotonicClock* clock = nullptr;
  // What the cutoff is read from (the system's when null); must outlive the
  // registry.
  halyn_core::WallClock* wall_clock = nullptr;
  // Builds the runtime the sweeper runs on (halyn_core::start_runtime when
  // empty): a seam for a runtime that cannot be built.
  std::function<halyn_core::Result<void, halyn_core::RuntimeError>()> start_runtime;
};

class VoiceSessionRegistry : public std::enable_shared_from_this<VoiceSessionRegistry> {
 public:
  // An empty registry; idle limit 300 s and sweep period 60 s unless the
  // options say otherwise. No sweeper runs until `start_sweeper`.
  static std::shared_ptr<VoiceSessionRegistry> create(RegistryOptions options = {});

  VoiceSessionRegistry(const VoiceSessionRegistry&) = delete;
  VoiceSessionRegistry& operator=(const VoiceSessionRegistry&) = delete;

  // Registers `session` under `id`, replacing none: false when the id is taken.
  bool insert(std::string id, std::shared_ptr<VoiceSession> session);
  bool contains(std::string_view id) const;
  // The ids in map order.
  std::vector<std::string> list() const;
  // Removes the session under `id` and stops it; "voice listener not
  // running" when there is none.
  boost::asio::awaitable<halyn_core::Result<void, VoiceError>> stop(std::string id);

  // Starts the idle sweeper on the process-wide runtime unless one was
  // started already; answers whether this call started it. When the runtime
  // cannot be built nothing starts and a WARN says that idle sessions will
  // not be reaped (a later call tries again).
  bool start_sweeper();

  // The current time of the registry's wall clock in whole seconds since the
  // Unix epoch (0 before it).
  std::int64_t now_epoch_seconds() const;

  // One tick of the sweeper: removes and stops every session whose last
  // activity is before now minus the idle limit, logging each.
  boost::asio::awaitable<void> sweep_tick();

 private:
  explicit VoiceSessionRegistry(RegistryOptions options);
  std::shared_ptr<VoiceSession> take(std::string_view id);

  const RegistryOptions options_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<VoiceSession>, std::less<>> sessions_;
  bool sweeper_started_ = false;
};

// The process's one registry, built with the default options on first use
// (once, whatever the race) with its sweeper started; never destroyed.
const std::shared_ptr<VoiceSessionRegistry>& shared_registry();

}  // namespace halyn_voice::session
