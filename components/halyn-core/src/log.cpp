#include "halyn/core/log.hpp"

#include <atomic>

namespace halyn_core::log {
namespace {

std::mutex sink_mutex;
std::shared_ptr<Sink> current_sink;
// Mirrors `current_sink != nullptr` so the silent default costs one load.
std::atomic<bool> sink_installed{false};

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::error: return "ERROR";
    case Level::warn: return "WARN";
    case Level::info: return "INFO";
    case Level::debug: return "DEBUG";
    case Level::trace: return "TRACE";
  }
  return "TRACE";
}

const halyn_core::json::Json* Event::field(std::string_view name) const {
  for (const auto& f : fields) {
    if (f.name == name) return &f.value;
  }
  return nullptr;
}

const halyn_core::json::Json* SpanRecord::field(std::string_view name) const {
  for (const auto& f : fields) {
    if (f.name == name) return &f.value;
  }
  return nullptr;
}

void SpanState::record(std::string_view field, halyn_core::json::Json value) {
  std::lock_guard lock(mutex_);
  bool declared = false;
  for (const auto& d : record_.declared) {
    if (d == field) declared = true;
  }
  if (!declared) return;
  for (auto& f : record_.fields) {
    if (f.name == field) {
      f.value = std::move(value);
      return;
    }
  }
  record_.fields.push_back(Field{std::string(field), std::move(value)});
}

SpanRecord SpanState::snapshot() const {
  std::lock_guard lock(mutex_);
  return record_;
}

Span Span::open(Level level, std::string_view target, std::string_view name,
                std::initializer_list<std::string_view> fields) {
  Span span;
  if (!enabled()) return span;
  std::shared_ptr<Sink> sink;
  {
    std::lock_guard lock(sink_mutex);
    sink = current_sink;
  }
  if (!sink) return span;
  SpanRecord record{level, std::string(target), std::string(name), {}, {}};
  for (auto f : fields) record.declared.emplace_back(f);
  span.state_ = std::make_shared<SpanState>(std::move(record));
  sink->span_opened(span.state_);
  return span;
}

void Span::record(std::string_view field, halyn_core::json::Json value) const {
  if (state_) state_->record(field, std::move(value));
}

std::shared_ptr<Sink> set_sink(std::shared_ptr<Sink> sink) {
  std::lock_guard lock(sink_mutex);
  sink_installed.store(sink != nullptr, std::memory_order_release);
  return std::exchange(current_sink, std::move(sink));
}

bool enabled() { return sink_installed.load(std::memory_order_acquire); }

void emit(Level level, std::string_view target, std::string_view message, std::vector<Field> fields) {
  if (!enabled()) return;
  std::shared_ptr<Sink> sink;
  {
    std::lock_guard lock(sink_mutex);
    sink = current_sink;
  }
  if (!sink) return;
  sink->record(Event{level, std::string(target), std::string(message), std::move(fields)});
}

void CapturingSink::record(const Event& event) {
  std::lock_guard lock(mutex_);
  events_.push_back(event);
}

std::vector<Event> CapturingSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<Event> CapturingSink::find(std::string_view target, std::string_view message) const {
  std::lock_guard lock(mutex_);
  std::vector<Event> found;
  for (const auto& e : events_) {
    if (e.target == target && e.message == message) found.push_back(e);
  }
  return found;
}

void CapturingSink::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
  spans_.clear();
}

void CapturingSink::span_opened(const std::shared_ptr<SpanState>& span) {
  std::lock_guard lock(mutex_);
  spans_.push_back(span);
}

std::vector<SpanRecord> CapturingSink::spans() const {
  std::lock_guard lock(mutex_);
  std::vector<SpanRecord> out;
  for (const auto& s : spans_) out.push_back(s->snapshot());
  return out;
}

std::vector<SpanRecord> CapturingSink::find_spans(std::string_view target, std::string_view name) const {
  std::vector<SpanRecord> found;
  for (auto& s : spans()) {
    if (s.target == target && s.name == name) found.push_back(std::move(s));
  }
  return found;
}

ScopedCapture::ScopedCapture() : sink_(std::make_shared<CapturingSink>()) { previous_ = set_sink(sink_); }

ScopedCapture::~ScopedCapture() { set_sink(std::move(previous_)); }

}  // namespace halyn_core::log
