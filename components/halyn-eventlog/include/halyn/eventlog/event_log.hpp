// The append-only record of one run: its events in append order and its
// timing spans.
//
// A new log is unconfigured: no hash chain, no binding, no cap, no journal.
// Its owner may turn each on; every setting takes effect from the next
// append.
// - Hash chain: each event appended while it is on gets `prev_hash` (the
//   hash of the last event appended while it was on, "" for the first) and
//   its own `hash` (event_digest.hpp). Turning it off and on again links to
//   the last hashed event.
// - Binding: events carry the run, client and policy session ids.
// - Cap: at most `max_events` events stay in memory; older ones are released
//   at once and counted in `evicted`.
// - Journal: every event is handed, as one JSON line, to a journal writer
//   (journal_writer.hpp) without waiting for the disk. With a cap, the
//   journal is rewritten from the events held once the rows no longer held
//   in memory (`stale`) reach 1024 and a quarter of the rows journaled since
//   the last rewrite; a failed rewrite is logged and the journal grows on.
//
// Appending never fails: journal trouble is the writer's to handle and log.
// Spans live in memory only, held compactly (an id in a fixed buffer, the
// few distinct names, trace ids and parent ids of a log kept once each);
// `spans()` writes them out as `Span` values.
//
// Thread-safety: none of its own. Owners serialise every call (they keep the
// log behind an asynchronous mutex). A compaction runs inside the append
// that sets it off and waits for the old writer to drain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "halyn/core/datetime.hpp"
#include "halyn/core/ids.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/eventlog/event.hpp"
#include "halyn/eventlog/internal/event_blocks.hpp"
#include "halyn/eventlog/journal_writer.hpp"

namespace halyn_eventlog {

struct EventBinding {
  std::string run_id;
  std::string client_id;
  std::optional<std::string> policy_session_id;
};

// What an event concerns, besides its kind.
struct EventSubject {
  std::optional<std::string> action_id;
  std::optional<std::string> proposal_id;
};

// Metering figures `append_metered` writes into an event's data; absent ones
// leave the data as it is.
struct EventMetering {
  std::optional<double> duration_ms;
  std::optional<std::uint64_t> tokens_in;
  std::optional<std::uint64_t> tokens_out;
  std::optional<double> cost_usd;
};

enum class SpanStatus { ok, error, unset };

struct Span {
  std::string span_id;  // a fresh lower-case hyphenated UUID
  std::string trace_id;
  std::string name;
  std::optional<std::string> parent_span_id;
  // Held flat and in key order, as an event's data is: a span of a few
  // attributes costs one allocation for all of them.
  EventData attributes;
  halyn_core::DateTime start;
  std::optional<halyn_core::DateTime> end;
  SpanStatus status = SpanStatus::unset;
};

// The events a log holds, oldest first. Its blocks come from the list's own
// pool (internal/event_blocks.hpp): a run appends several events per action.
using EventList = std::deque<Event, internal::BlockAllocator<Event, Event>>;

// Where a span sits among the spans of the log that opened it; spans are
// never dropped, so it stays valid for the life of that log.
struct SpanHandle {
  std::size_t position;
};

class EventLog {
 public:
  EventLog() = default;
  EventLog(EventLog&&) noexcept = default;
  EventLog& operator=(EventLog&&) noexcept = default;

  // Stamps and stores an event; the view stays valid until the event is
  // evicted or the log is dropped. The stamp is `at`, the time its caller
  // read for what the event records, or the clock's time now without one;
  // never earlier than the stamp of the event appended before it, so that
  // stamps follow the order of the log even for a caller that read its time
  // before it waited for the log.
  const Event& append(EventKind kind, EventSubject subject = {}, EventData data = {},
                      std::optional<halyn_core::DateTime> at = std::nullopt);
  // The same after writing the present metering figures into `data`,
  // replacing entries of the same key; a duration or cost that is not finite
  // is stored as null.
  const Event& append_metered(EventKind kind, EventSubject subject, EventData data,
                              const EventMetering& metering, std::optional<halyn_core::DateTime> at = std::nullopt);

  // Opens a span and answers its id.
  std::string begin_span(std::string_view name, std::string_view trace_id,
                         std::optional<std::string_view> parent_span_id = {}, EventData attributes = {});
  // The same, answering where the span sits instead of a copy of its id:
  // for an owner that only closes the span again.
  SpanHandle open_span(std::string_view name, std::string_view trace_id,
                       std::optional<std::string_view> parent_span_id = {}, EventData attributes = {});
  // Closes the first span with `span_id` (again: overwrites its end and
  // status); an unknown id changes nothing.
  void end_span(std::string_view span_id, SpanStatus status);
  // Closes the span `open_span` answered (again: overwrites its end and
  // status), at `at` or now without one; a span never ends before it
  // started.
  void end_span(SpanHandle span, SpanStatus status, std::optional<halyn_core::DateTime> at = std::nullopt);

  // Rewrites the journal to hold exactly the events in memory, then attaches
  // a fresh writer whatever the outcome; false (and a warning) when the
  // rewrite failed or no journal is attached.
  bool compact_journal();

  void set_hash_chain(bool on) { hash_chain_ = on; }
  void bind(EventBinding binding) { binding_ = std::move(binding); }
  void unbind() { binding_.reset(); }
  // `max_events` must be at least 1; none removes the cap.
  void set_max_events(std::optional<std::size_t> max_events);
  // Mirrors later events into the journal at `path` through a new writer
  // (replacing, and so draining, any earlier one). The options serve every
  // writer this log starts on the journal, compaction's included.
  void attach_journal(std::filesystem::path path, JournalWriterOptions options = {});
  // The same with the writer's failure hooks (for tests).
  void attach_journal(std::filesystem::path path, JournalWriterOptions options,
                      std::shared_ptr<JournalFailureInjector> failure_injector,
                      std::shared_ptr<WithheldAcknowledgements> withheld);
  // Test seam: the source of the unique part of compaction's temp file name
  // (a fresh UUID by default).
  void set_compaction_id_source(std::function<std::string()> source) { compaction_id_ = std::move(source); }

  const EventList& events() const {
    if (!deferred_.empty()) render_deferred();
    return events_;
  }
  // The spans in the order they were opened.
  std::vector<Span> spans() const;
  bool hash_chain() const { return hash_chain_; }
  const std::optional<std::string>& last_hash() const { return last_hash_; }
  const std::optional<EventBinding>& binding() const { return binding_; }
  const std::optional<std::size_t>& max_events() const { return max_events_; }
  const std::optional<std::filesystem::path>& journal_path() const { return journal_path_; }
  // Rows handed to the journal since it last held exactly the events in
  // memory.
  std::uint64_t journal_lines() const { return journal_lines_; }
  std::uint64_t evicted() const { return evicted_; }
  double total_cost_usd() const { return total_cost_usd_; }

  // Deferred entries. An event's data may hold one entry that is costly to
  // build and mostly never read (a whole proposal as a value, on a run whose
  // events nobody looks at): the entry is then given as a renderer, and
  // built only once something can observe the event. What any reader sees
  // (events(), the hash chain, the journal and its compaction) is exactly
  // the data that appending the rendered entry would have given:
  // - with the hash chain on or a journal attached, the entry is rendered at
  //   the append, before the event is hashed or journaled;
  // - otherwise at the next events() or compact_journal(), in append order,
  //   into the data of the events still held; an event evicted before that
  //   drops its renderer unrendered, and so does the log when it goes.
  // `key` may not be a metering key, which the append reads (a programming
  // error, std::invalid_argument); a key the data already holds is replaced
  // by the rendered value. A renderer owns what it renders from and gives
  // the same value whenever it is called. events() may then render, so it
  // too must be serialised with every other call, as the owner does.
  using EntryRenderer = std::move_only_function<halyn_core::json::Json()>;
  void append_deferred(EventKind kind, EventSubject subject, EventData data, std::string key,
                       EntryRenderer render);
  // The same for an event whose whole data is built when read: `render`
  // gives what `append_metered` would have been given as data, and the
  // metering figures are written into it as `append_metered` writes them.
  // They travel beside the renderer, so the cost counts at the append.
  using DataRenderer = std::move_only_function<EventData()>;
  // `at` is the event's time as `append` takes it.
  void append_deferred(EventKind kind, EventSubject subject, DataRenderer render, const EventMetering& metering = {},
                       std::optional<halyn_core::DateTime> at = std::nullopt);
  // Opens a span whose attributes are built only when `spans()` is read,
  // started at `at` (now without one).
  SpanHandle open_span(std::string_view name, std::string_view trace_id, std::optional<std::string_view> parent_span_id,
                       DataRenderer attributes, std::optional<halyn_core::DateTime> at = std::nullopt);
  // Deferred entries and attributes not built yet (for tests).
  std::size_t unbuilt() const;

 private:
  void start_writer();
  void evict_and_maybe_compact();
  // Writes the events held into the new private file `temp` and moves it over
  // the journal; `created` tells whether `temp` was made.
  halyn_core::FsResult<void> rewrite_journal(const std::filesystem::path& temp, bool& created);

  mutable EventList events_;  // mutable: deferred entries are rendered into it when read
  // A span as it is kept: its texts but the id are numbers of `span_texts_`.
  struct SpanRecord {
    halyn_core::UuidText span_id;
    std::uint32_t name;
    std::uint32_t trace_id;
    std::optional<std::uint32_t> parent_span_id;
    mutable EventData attributes;
    // Builds `attributes` at the first read; empty once it has.
    mutable DataRenderer render_attributes;
    halyn_core::DateTime start;
    std::optional<halyn_core::DateTime> end;
    SpanStatus status = SpanStatus::unset;
  };
  std::vector<SpanRecord> spans_;
  SpanHandle open_span_record(std::string_view name, std::string_view trace_id,
                              std::optional<std::string_view> parent_span_id, EventData attributes,
                              DataRenderer render_attributes, std::optional<halyn_core::DateTime> at);
  // Each distinct span text once, numbered in the order first seen. A deque:
  // the index below views its strings, which must not move.
  std::deque<std::string> span_texts_;
  std::unordered_map<std::string_view, std::uint32_t> span_text_numbers_;
  std::uint32_t span_text(std::string_view text);
  // Where the first span of each id sits in `spans_`: a run ends as many
  // spans as it begins, and a search from the front would make that
  // quadratic. A flat table, the ids held by value: no node per span.
  struct SpanIdHash {
    std::size_t operator()(const halyn_core::UuidText& id) const {
      return std::hash<std::string_view>{}(std::string_view(id.data(), id.size()));
    }
  };
  boost::unordered_flat_map<halyn_core::UuidText, std::size_t, SpanIdHash> span_positions_;
  bool hash_chain_ = false;
  std::optional<std::string> last_hash_;
  // The stamp of the last event appended, which the next may not precede.
  std::optional<halyn_core::DateTime> last_stamp_;
  std::optional<EventBinding> binding_;
  std::optional<std::size_t> max_events_;
  std::optional<std::filesystem::path> journal_path_;
  JournalWriterOptions journal_options_;
  std::shared_ptr<JournalFailureInjector> failure_injector_;
  std::shared_ptr<WithheldAcknowledgements> withheld_;
  std::optional<JournalWriter> journal_;
  std::uint64_t journal_lines_ = 0;
  std::uint64_t evicted_ = 0;
  double total_cost_usd_ = 0;
  std::function<std::string()> compaction_id_;

  // Deferred entries waiting for a reader, in append order. Rendering them
  // changes no state a reader can tell apart, so const readers do it: the
  // owner serialises every call.
  // Either one entry (`key` and `render`) or the whole data (`render_data`
  // and the metering figures written into it).
  struct DeferredEntry {
    std::uint64_t sequence = 0;  // the event's place among all appended: evicted_ + index
    std::string key;
    EntryRenderer render;
    DataRenderer render_data;
    EventMetering metering;
  };
  void push_deferred(DeferredEntry entry);
  void render_deferred() const;
  void drop_evicted_deferred();
  // Its blocks come from slabs of its own (internal/event_blocks.hpp).
  using DeferredAllocator =
      internal::BlockAllocator<DeferredEntry, DeferredEntry, internal::deque_block_elements(sizeof(DeferredEntry))>;
  mutable std::deque<DeferredEntry, DeferredAllocator> deferred_;
};

}  // namespace halyn_eventlog
