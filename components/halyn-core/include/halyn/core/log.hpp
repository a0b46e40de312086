// Structured log facade.
//
// Every component reports what it did through `emit`: a level, a target that
// names the emitting component's module path ("halyn_daemon_client::proxy"),
// a "message" and named fields. The module installs no sink of its own, so
// nothing is written anywhere until a sink is set; tests install a
// `CapturingSink` to assert on events.
//
// Thread-safety: `emit`, `set_sink` and `enabled` may be called from any
// thread. A sink must itself be safe to call from several threads at once.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "halyn/core/json.hpp"

namespace halyn_core::log {

enum class Level { error, warn, info, debug, trace };

std::string_view level_name(Level level);

struct Field {
  std::string name;
  halyn_core::json::Json value;
};

struct Event {
  Level level;
  std::string target;
  std::string message;
  std::vector<Field> fields;

  // The value of the named field, or nullptr when the event has none.
  const halyn_core::json::Json* field(std::string_view name) const;
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void record(const Event& event) = 0;
};

// Installs `sink` (nullptr silences logging again) and returns the previous one.
std::shared_ptr<Sink> set_sink(std::shared_ptr<Sink> sink);

// True when a sink is installed: callers may skip building costly fields.
bool enabled();

void emit(Level level, std::string_view target, std::string_view message,
          std::vector<Field> fields = {});

inline void error(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
  emit(Level::error, target, message, std::move(fields));
}
inline void warn(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
  emit(Level::warn, target, message, std::move(fields));
}
inline void info(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
  emit(Level::info, target, message, std::move(fields));
}
inline void debug(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
  emit(Level::debug, target, message, std::move(fields));
}

// Keeps every event in memory, in emission order.
class CapturingSink final : public Sink {
 public:
  void record(const Event& event) override;
  std::vector<Event> events() const;
  // Events whose target and message match exactly.
  std::vector<Event> find(std::string_view target, std::string_view message) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

// Installs a fresh CapturingSink for the lifetime of the guard and restores
// the previous sink afterwards.
class ScopedCapture {
 public:
  ScopedCapture();
  ~ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;
  CapturingSink& sink() { return *sink_; }

 private:
  std::shared_ptr<CapturingSink> sink_;
  std::shared_ptr<Sink> previous_;
};

}  // namespace halyn_core::log
