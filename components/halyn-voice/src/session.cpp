#include "halyn/voice/session.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "halyn/core/log.hpp"

namespace halyn_voice::session {
namespace {

namespace asio = boost::asio;
using halyn_core::Result;

constexpr std::string_view kLogTarget = "halyn_voice::session";

// Runs until the registry is gone; sleeps between ticks holding no reference.
asio::awaitable<void> run_sweeper(std::weak_ptr<VoiceSessionRegistry> registry, halyn_core::MonotonicClock& clock,
                                  std::chrono::nanoseconds period) {
  while (true) {
    {
      std::shared_ptr<VoiceSessionRegistry> alive = registry.lock();
      if (!alive) co_return;
      co_await alive->sweep_tick();
    }
    co_await clock.sleep_for(period);
  }
}

}  // namespace

VoiceSession::VoiceSession(std::unique_ptr<VoiceListener> listener, std::int64_t last_activity)
    : listener_(std::move(listener)), last_activity_(last_activity) {}

asio::awaitable<Result<void, VoiceError>> VoiceSession::stop() {
  auto guard = co_await lock_.lock();
  co_return co_await listener_->stop();
}

std::shared_ptr<VoiceSessionRegistry> VoiceSessionRegistry::create(RegistryOptions options) {
  return std::shared_ptr<VoiceSessionRegistry>(new VoiceSessionRegistry(std::move(options)));
}

VoiceSessionRegistry::VoiceSessionRegistry(RegistryOptions options) : options_(std::move(options)) {}

bool VoiceSessionRegistry::insert(std::string id, std::shared_ptr<VoiceSession> session) {
  std::lock_guard lock(mutex_);
  return sessions_.try_emplace(std::move(id), std::move(session)).second;
}

bool VoiceSessionRegistry::contains(std::string_view id) const {
  std::lock_guard lock(mutex_);
  return sessions_.find(id) != sessions_.end();
}

std::vector<std::string> VoiceSessionRegistry::list() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  ids.reserve(sessions_.size());
  for (const auto& [id, session] : sessions_) ids.push_back(id);
  return ids;
}

std::shared_ptr<VoiceSession> VoiceSessionRegistry::take(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return nullptr;
  std::shared_ptr<VoiceSession> session = std::move(it->second);
  sessions_.erase(it);
  return session;
}

asio::awaitable<Result<void, VoiceError>> VoiceSessionRegistry::stop(std::string id) {
  std::shared_ptr<VoiceSession> session = take(id);
  if (!session) co_return halyn_core::fail(VoiceErrc::listener_not_running);
  co_return co_await session->stop();
}

std::int64_t VoiceSessionRegistry::now_epoch_seconds() const {
  const halyn_core::WallClock& clock = options_.wall_clock ? *options_.wall_clock : halyn_core::system_clock_source();
  return static_cast<std::int64_t>(halyn_core::unix_seconds(clock));
}

asio::awaitable<void> VoiceSessionRegistry::sweep_tick() {
  const std::int64_t cutoff = std::max<std::int64_t>(0, now_epoch_seconds() - options_.idle_limit.count());
  std::vector<std::string> idle;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, session] : sessions_) {
      if (session->last_activity() < cutoff) idle.push_back(id);
    }
  }
  for (const std::string& id : idle) {
    std::shared_ptr<VoiceSession> session = take(id);
    // Stopped by someone else since it was collected.
    if (!session) continue;
    auto stopped = co_await session->stop();
    if (stopped) {
      halyn_core::log::info(kLogTarget, "voice session reaped (idle)", {{"id", id}});
    } else {
      halyn_core::log::warn(kLogTarget, "voice session reap: stop returned error",
                            {{"id", id}, {"error", stopped.error().message}});
    }
  }
}

bool VoiceSessionRegistry::start_sweeper() {
  std::lock_guard lock(mutex_);
  if (sweeper_started_) return false;
  auto started = options_.start_runtime ? options_.start_runtime() : halyn_core::start_runtime();
  if (!started) {
    halyn_core::log::warn(kLogTarget, "no async runtime for the voice session sweeper; idle sessions will not be reaped",
                          {{"error", started.error().message}});
    return false;
  }
  halyn_core::MonotonicClock& clock = options_.clock ? *options_.clock : halyn_core::steady_clock_source();
  asio::co_spawn(halyn_core::runtime().executor(), run_sweeper(weak_from_this(), clock, options_.sweep_period),
                 asio::detached);
  sweeper_started_ = true;
  return true;
}

const std::shared_ptr<VoiceSessionRegistry>& shared_registry() {
  // Left to the end of the process: its sweeper and late callers may still
  // use it while exit handlers run.
  static const std::shared_ptr<VoiceSessionRegistry>& registry = *[] {
    auto* made = new std::shared_ptr<VoiceSessionRegistry>(VoiceSessionRegistry::create());
    (*made)->start_sweeper();
    return made;
  }();
  return registry;
}

}  // namespace halyn_voice::session
