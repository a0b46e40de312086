#include "halyn/eventlog/event_log.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "halyn/core/ids.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/private_files.hpp"
#include "halyn/core/text.hpp"
#include "halyn/eventlog/event_digest.hpp"
#include "halyn/eventlog/warnings.hpp"

namespace halyn_eventlog {

namespace json = halyn_core::json;

namespace {

// Compaction is rare next to appends: only once the rows the journal holds
// beyond memory reach this many, and a quarter of all rows since the last
// rewrite.
constexpr std::uint64_t kCompactionMinStaleRows = 1024;
constexpr std::size_t kCompactionBufferBytes = 8192;

json::Json finite_or_null(double value) { return std::isfinite(value) ? json::Json(value) : json::Json(nullptr); }

// ".{name}.compact-{id}.tmp" beside the journal, "journal" standing in for a
// name that is missing or not UTF-8.
std::filesystem::path compaction_temp_path(const std::filesystem::path& journal, const std::string& id) {
  std::string name = journal.filename().native();
  if (name.empty() || !halyn_core::is_utf8(name)) name = "journal";
  return journal.parent_path() / ("." + name + ".compact-" + id + ".tmp");
}

void write_metering(EventData& data, const EventMetering& metering) {
  if (metering.duration_ms) data[kDurationMsKey] = finite_or_null(*metering.duration_ms);
  if (metering.tokens_in) data[kTokensInKey] = *metering.tokens_in;
  if (metering.tokens_out) data[kTokensOutKey] = *metering.tokens_out;
  if (metering.cost_usd) data[kCostUsdKey] = finite_or_null(*metering.cost_usd);
}

}  // namespace

const Event& EventLog::append(EventKind kind, EventSubject subject, EventData data,
                              std::optional<halyn_core::DateTime> at) {
  // Filled where it is kept rather than moved there: an event is a dozen
  // members, and most runs append several per action.
  Event& event = events_.emplace_back();
  try {
    event.kind = kind;
    if (binding_) {
      event.run_id = binding_->run_id;
      event.client_id = binding_->client_id;
      event.policy_session_id = binding_->policy_session_id;
    }
    event.action_id = std::move(subject.action_id);
    event.proposal_id = std::move(subject.proposal_id);
    event.data = std::move(data);
    event.timestamp = at ? *at : halyn_core::DateTime::now();
    if (last_stamp_ && event.timestamp < *last_stamp_) event.timestamp = *last_stamp_;
    if (hash_chain_) {
      std::string prev = last_hash_.value_or("");
      std::string hash = event_digest(prev, event);
      event.prev_hash = std::move(prev);
      event.hash = hash;
      last_hash_ = std::move(hash);
    }
    if (journal_) {
      journal_->append(json::write(event));
      ++journal_lines_;
    }
  } catch (...) {
    // Not appended after all, as if it had been built aside.
    events_.pop_back();
    throw;
  }
  last_stamp_ = event.timestamp;
  if (auto cost = event.cost_usd()) total_cost_usd_ += *cost;
  evict_and_maybe_compact();
  return events_.back();
}

const Event& EventLog::append_metered(EventKind kind, EventSubject subject, EventData data,
                                      const EventMetering& metering, std::optional<halyn_core::DateTime> at) {
  write_metering(data, metering);
  return append(kind, std::move(subject), std::move(data), at);
}

void EventLog::evict_and_maybe_compact() {
  if (!max_events_ || events_.size() <= *max_events_) return;
  const std::size_t excess = events_.size() - *max_events_;
  events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(excess));
  evicted_ += excess;
  drop_evicted_deferred();
  if (!journal_path_) return;
  const std::uint64_t held = events_.size();
  const std::uint64_t stale = journal_lines_ > held ? journal_lines_ - held : 0;
  if (stale >= kCompactionMinStaleRows && 4 * stale >= journal_lines_) (void)compact_journal();
}

std::string EventLog::begin_span(std::string_view name, std::string_view trace_id,
                                 std::optional<std::string_view> parent_span_id, EventData attributes) {
  const SpanHandle span = open_span(name, trace_id, parent_span_id, std::move(attributes));
  const halyn_core::UuidText& id = spans_[span.position].span_id;
  return std::string(id.data(), id.size());
}

SpanHandle EventLog::open_span(std::string_view name, std::string_view trace_id,
                               std::optional<std::string_view> parent_span_id, EventData attributes) {
  return open_span_record(name, trace_id, parent_span_id, std::move(attributes), nullptr, std::nullopt);
}

SpanHandle EventLog::open_span(std::string_view name, std::string_view trace_id,
                               std::optional<std::string_view> parent_span_id, DataRenderer attributes,
                               std::optional<halyn_core::DateTime> at) {
  return open_span_record(name, trace_id, parent_span_id, {}, std::move(attributes), at);
}

SpanHandle EventLog::open_span_record(std::string_view name, std::string_view trace_id,
                                      std::optional<std::string_view> parent_span_id, EventData attributes,
                                      DataRenderer render_attributes, std::optional<halyn_core::DateTime> at) {
  SpanRecord record{.span_id = halyn_core::uuid_v4_text(),
                    .name = span_text(name),
                    .trace_id = span_text(trace_id),
                    .parent_span_id = parent_span_id ? std::optional(span_text(*parent_span_id)) : std::nullopt,
                    .attributes = std::move(attributes),
                    .render_attributes = std::move(render_attributes),
                    .start = at ? *at : halyn_core::DateTime::now()};
  const halyn_core::UuidText id = record.span_id;
  spans_.push_back(std::move(record));
  const std::size_t position = spans_.size() - 1;
  try {
    // A repeated id keeps pointing at its first span.
    span_positions_.try_emplace(id, position);
  } catch (...) {
    spans_.pop_back();
    throw;
  }
  return SpanHandle{position};
}

void EventLog::end_span(std::string_view span_id, SpanStatus status) {
  halyn_core::UuidText id;
  if (span_id.size() != id.size()) return;
  std::copy(span_id.begin(), span_id.end(), id.begin());
  if (auto position = span_positions_.find(id); position != span_positions_.end()) {
    end_span(SpanHandle{position->second}, status);
  }
}

void EventLog::end_span(SpanHandle handle, SpanStatus status, std::optional<halyn_core::DateTime> at) {
  SpanRecord& span = spans_.at(handle.position);
  span.end = std::max(at ? *at : halyn_core::DateTime::now(), span.start);
  span.status = status;
}

std::vector<Span> EventLog::spans() const {
  std::vector<Span> spans;
  spans.reserve(spans_.size());
  for (const SpanRecord& record : spans_) {
    if (record.render_attributes) {
      record.attributes = record.render_attributes();
      record.render_attributes = nullptr;
    }
    spans.push_back(Span{.span_id = std::string(record.span_id.data(), record.span_id.size()),
                         .trace_id = span_texts_[record.trace_id],
                         .name = span_texts_[record.name],
                         .parent_span_id = record.parent_span_id
                                               ? std::optional(span_texts_[*record.parent_span_id])
                                               : std::nullopt,
                         .attributes = record.attributes,
                         .start = record.start,
                         .end = record.end,
                         .status = record.status});
  }
  return spans;
}

std::uint32_t EventLog::span_text(std::string_view text) {
  if (auto known = span_text_numbers_.find(text); known != span_text_numbers_.end()) return known->second;
  if (span_texts_.size() >= std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("an event log keeps fewer distinct span texts");
  }
  const auto number = static_cast<std::uint32_t>(span_texts_.size());
  const std::string& kept = span_texts_.emplace_back(text);
  try {
    span_text_numbers_.emplace(kept, number);
  } catch (...) {
    span_texts_.pop_back();
    throw;
  }
  return number;
}

void EventLog::set_max_events(std::optional<std::size_t> max_events) {
  if (max_events && *max_events == 0) throw std::invalid_argument("an event log keeps at least one event");
  max_events_ = max_events;
}

void EventLog::attach_journal(std::filesystem::path path, JournalWriterOptions options) {
  attach_journal(std::move(path), std::move(options), std::make_shared<JournalFailureInjector>(),
                 std::make_shared<WithheldAcknowledgements>());
}

void EventLog::attach_journal(std::filesystem::path path, JournalWriterOptions options,
                              std::shared_ptr<JournalFailureInjector> failure_injector,
                              std::shared_ptr<WithheldAcknowledgements> withheld) {
  journal_.reset();
  journal_path_ = std::move(path);
  journal_options_ = std::move(options);
  failure_injector_ = std::move(failure_injector);
  withheld_ = std::move(withheld);
  start_writer();
}

void EventLog::start_writer() {
  journal_.emplace(JournalWriter::spawn_with_injectors(*journal_path_, failure_injector_, withheld_, journal_options_));
}

halyn_core::FsResult<void> EventLog::rewrite_journal(const std::filesystem::path& temp, bool& created) {
  halyn_core::FileSystem& fs = journal_options_.file_system_or_default();
  HALYN_ASSIGN_OR_RETURN(halyn_core::UniqueFd file, halyn_core::create_private_file(fs, temp));
  created = true;
  std::string buffer;
  buffer.reserve(kCompactionBufferBytes);
  for (const auto& event : events_) {
    std::string line = json::write(event);
    line.push_back('\n');
    if (buffer.size() + line.size() > kCompactionBufferBytes && !buffer.empty()) {
      HALYN_TRY(fs.write(file.get(), buffer));
      buffer.clear();
    }
    buffer += line;
  }
  if (!buffer.empty()) HALYN_TRY(fs.write(file.get(), buffer));
  HALYN_TRY(fs.sync(file.get()));
  HALYN_TRY(halyn_core::revalidate_private_file(fs, file.get()));
  file.reset();
  return halyn_core::atomic_replace_private_file(fs, temp, *journal_path_);
}

bool EventLog::compact_journal() {
  if (!journal_path_) return false;
  render_deferred();
  // Dropping the writer drains it: every row handed over is in the file.
  journal_.reset();
  const auto temp = compaction_temp_path(*journal_path_, compaction_id_ ? compaction_id_() : halyn_core::uuid_v4());
  bool created = false;
  auto rewritten = rewrite_journal(temp, created);
  if (rewritten) {
    journal_lines_ = events_.size();
  } else {
    // Only a temp file this compaction made is removed: when creating it
    // failed, the name may hold something else.
    if (created) (void)journal_options_.file_system_or_default().remove(halyn_core::kWorkingDirectory, temp);
    halyn_core::log::warn(kLogTarget, kCompactionFailed,
                          {{"path", journal_path_->string()}, {"error", rewritten.error().message}});
  }
  start_writer();
  return rewritten.has_value();
}

// Deferred entries.

void EventLog::append_deferred(EventKind kind, EventSubject subject, EventData data, std::string key,
                               EntryRenderer render) {
  for (std::string_view metering : {kDurationMsKey, kTokensInKey, kTokensOutKey, kCostUsdKey}) {
    if (key == metering) throw std::invalid_argument("a deferred event entry cannot be a metering figure");
  }
  if (hash_chain_ || journal_) {
    data.insert_or_assign(std::move(key), render());
    append(kind, std::move(subject), std::move(data));
    return;
  }
  append(kind, std::move(subject), std::move(data));
  push_deferred(DeferredEntry{.sequence = 0, .key = std::move(key), .render = std::move(render), .render_data = {},
                              .metering = {}});
}

void EventLog::append_deferred(EventKind kind, EventSubject subject, DataRenderer render,
                               const EventMetering& metering, std::optional<halyn_core::DateTime> at) {
  if (hash_chain_ || journal_) {
    append_metered(kind, std::move(subject), render(), metering, at);
    return;
  }
  // The data is empty until it is built, so the cost the append reads out
  // of it is counted here instead, as the data will hold it.
  append(kind, std::move(subject), {}, at);
  if (metering.cost_usd && std::isfinite(*metering.cost_usd)) total_cost_usd_ += *metering.cost_usd;
  push_deferred(DeferredEntry{.sequence = 0, .key = {}, .render = nullptr, .render_data = std::move(render),
                              .metering = metering});
}

void EventLog::push_deferred(DeferredEntry entry) {
  // The event is the last one appended: a cap keeps at least one.
  entry.sequence = evicted_ + events_.size() - 1;
  deferred_.push_back(std::move(entry));
}

std::size_t EventLog::unbuilt() const {
  std::size_t count = deferred_.size();
  for (const SpanRecord& record : spans_) count += record.render_attributes ? 1 : 0;
  return count;
}

void EventLog::render_deferred() const {
  // One at a time off the front, so that a renderer that throws leaves the
  // entries after it waiting and none rendered twice.
  while (!deferred_.empty()) {
    DeferredEntry& entry = deferred_.front();
    if (entry.sequence >= evicted_) {
      EventData& data = events_[entry.sequence - evicted_].data;
      if (entry.render_data) {
        EventData built = entry.render_data();
        write_metering(built, entry.metering);
        data = std::move(built);
      } else {
        json::Json value = entry.render();
        data.insert_or_assign(std::move(entry.key), std::move(value));
      }
    }
    deferred_.pop_front();
  }
}

void EventLog::drop_evicted_deferred() {
  while (!deferred_.empty() && deferred_.front().sequence < evicted_) deferred_.pop_front();
}

}  // namespace halyn_eventlog
