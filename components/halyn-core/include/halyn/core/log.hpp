// Structured log facade.
//
// Every component reports what it did through `emit`: a level, a target that
// names the emitting component's module path ("halyn_daemon_client::proxy"),
// a "message" and named fields. The module installs no sink of its own, so
// nothing is written anywhere until a sink is set; tests install a
// `CapturingSink` to assert on events.
//
// A span names a stretch of work (one generate call, one remote exchange):
// a level, a target, a name and the field names it declares. Fields are
// recorded after it opens, as the work learns them; a field the span did not
// declare is skipped silently. A span opens only while a sink is installed
// (the facade filters by sink, not by level), and the sink it opened under
// sees it through `Sink::span_opened`, with every field recorded later.
//
// Thread-safety: `emit`, `set_sink`, `enabled` and every `Span` operation may
// be called from any thread. A sink must itself be safe to call from several
// threads at once.
#pragma once

#include <initializer_list>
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

// What a span holds: its identity, its declared field names and the fields
// recorded so far, in the order first recorded (a field recorded again keeps
// its place and takes the new value).
struct SpanRecord {
  Level level;
  std::string target;
  std::string name;
  std::vector<std::string> declared;
  std::vector<Field> fields;

  // The value of the named field, or nullptr when it was not recorded.
  const halyn_core::json::Json* field(std::string_view name) const;
};

// The shared state of one open span, which the sink may keep.
class SpanState {
 public:
  explicit SpanState(SpanRecord record) : record_(std::move(record)) {}
  void record(std::string_view field, halyn_core::json::Json value);
  SpanRecord snapshot() const;

 private:
  mutable std::mutex mutex_;
  SpanRecord record_;
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void record(const Event& event) = 0;
  // A span opened while this sink was installed; fields recorded later
  // reach `span` itself.
  virtual void span_opened(const std::shared_ptr<SpanState>& span) { (void)span; }
};

class Span {
 public:
  // A span that records nothing.
  Span() = default;
  // Opens a span when a sink is installed; otherwise gives one that records
  // nothing.
  static Span open(Level level, std::string_view target, std::string_view name,
                   std::initializer_list<std::string_view> fields);

  bool is_open() const { return state_ != nullptr; }
  // Records a declared field; an undeclared one, or a span that is not
  // open, records nothing.
  void record(std::string_view field, halyn_core::json::Json value) const;

 private:
  std::shared_ptr<SpanState> state_;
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

  void span_opened(const std::shared_ptr<SpanState>& span) override;
  // Every span opened under this sink, with the fields recorded so far.
  std::vector<SpanRecord> spans() const;
  // Spans whose target and name match exactly.
  std::vector<SpanRecord> find_spans(std::string_view target, std::string_view name) const;

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<std::shared_ptr<SpanState>> spans_;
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
