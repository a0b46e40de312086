// An entry appended as a renderer reads back, hashes and journals exactly as
// the same entry given to append, and is built only when something can see
// the event.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "halyn/eventlog/event_digest.hpp"
#include "halyn/eventlog/event_log.hpp"
#include "journal_testing.hpp"

namespace halyn_eventlog::deferred_entry_test {

namespace json = halyn_core::json;
using json::Json;
using testing::lines_of;
using testing::read_file;
using testing::ScratchDir;

const Json& costly_value() {
  static const Json value = *json::parse(
      R"({"id":"p","actions":[{"id":"a","parameters":{"x":1.0,"\u00e9":[-0.0,1e21]}}],"context":{}})");
  return value;
}

// A renderer of `costly_value()` that counts its calls.
EventLog::EntryRenderer counted(int& calls) {
  return [&calls] {
    ++calls;
    return costly_value();
  };
}

// A renderer of a whole event's data that counts its calls.
EventLog::DataRenderer counted_data(int& calls) {
  return [&calls] {
    ++calls;
    return EventData{{"tool", Json("t")}, {"attempt", Json(2)}, {"duration_ms", Json("replaced")}};
  };
}

const EventMetering& metering() {
  static const EventMetering figures{.duration_ms = std::numeric_limits<double>::quiet_NaN(),
                                     .tokens_in = 3,
                                     .tokens_out = std::nullopt,
                                     .cost_usd = 0.25};
  return figures;
}

EventData received_data() { return {{"source", Json("s")}, {"proposal_digest", Json("d")}}; }

// What the data reads as when the value is given at once.
EventData with_entry(EventData data) {
  data.insert_or_assign("proposal", costly_value());
  return data;
}

struct Setting {
  std::string name;
  bool hash_chain = false;
  bool journal = false;
  std::optional<std::size_t> max_events;
};

// Appends, to a log set up as `setting`, a plain event, a deferred one, a
// plain one and a deferred one whose data already holds the key, each
// deferred one the eager way to `eager` and the deferred way to `deferred`.
void append_both_ways(EventLog& eager, EventLog& deferred, int& calls) {
  for (EventLog* log : {&eager, &deferred}) log->append(EventKind::run_started, {}, {{"n", Json(1)}});
  eager.append(EventKind::proposal_received, {std::nullopt, "p"}, with_entry(received_data()));
  deferred.append_deferred(EventKind::proposal_received, {std::nullopt, "p"}, received_data(), "proposal",
                           counted(calls));
  for (EventLog* log : {&eager, &deferred}) log->append(EventKind::state_changed, {"a", "p"}, {{"n", Json(2)}});
  EventData held{{"proposal", Json("placeholder")}, {"attempt", Json(1)}};
  eager.append(EventKind::replan_proposal_received, {std::nullopt, "p"}, with_entry(held));
  deferred.append_deferred(EventKind::replan_proposal_received, {std::nullopt, "p"}, held, "proposal",
                           counted(calls));
  int ignored = 0;
  eager.append_metered(EventKind::inference_metered, {"a", "p"}, counted_data(ignored)(), metering());
  deferred.append_deferred(EventKind::inference_metered, {"a", "p"}, counted_data(calls), metering());
}

TEST(DeferredEntry, ReadsHashesAndJournalsAsTheEntryGivenAtOnce) {
  const Setting settings[] = {
      {.name = "plain"},
      {.name = "hash chain", .hash_chain = true},
      {.name = "journal", .journal = true},
      {.name = "hash chain and journal", .hash_chain = true, .journal = true},
      {.name = "cap", .max_events = 3},
      {.name = "cap evicting one", .max_events = 4},
      {.name = "cap evicting three", .max_events = 2},
      {.name = "cap and journal", .journal = true, .max_events = 2},
  };
  for (const Setting& setting : settings) {
    ScratchDir scratch;
    std::optional<EventLog> eager(std::in_place);
    std::optional<EventLog> deferred(std::in_place);
    for (EventLog* log : {&*eager, &*deferred}) {
      log->set_hash_chain(setting.hash_chain);
      log->set_max_events(setting.max_events);
    }
    if (setting.journal) deferred->attach_journal(scratch / "events.jsonl");
    int calls = 0;
    append_both_ways(*eager, *deferred, calls);

    const auto& seen = deferred->events();
    const auto& expected = eager->events();
    ASSERT_EQ(seen.size(), expected.size()) << setting.name;
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].kind, expected[i].kind) << setting.name << " #" << i;
      EXPECT_EQ(json::write(seen[i].data), json::write(expected[i].data)) << setting.name << " #" << i;
      EXPECT_EQ(seen[i].hash.has_value(), setting.hash_chain) << setting.name << " #" << i;
      if (seen[i].hash) {
        Event unhashed = seen[i];
        unhashed.prev_hash.reset();
        unhashed.hash.reset();
        EXPECT_EQ(*seen[i].hash, event_digest(*seen[i].prev_hash, unhashed)) << setting.name << " #" << i;
      }
      lines.push_back(json::write(seen[i]));
    }
    // Rendered once for each deferred event, at the append when journaled,
    // else when read and only if still held.
    int held = 0;
    for (const Event& event : seen) held += event.kind == EventKind::run_started || event.kind == EventKind::state_changed ? 0 : 1;
    EXPECT_EQ(calls, setting.journal ? 3 : held) << setting.name;
    (void)deferred->events();
    EXPECT_EQ(calls, setting.journal ? 3 : held) << setting.name;
    EXPECT_EQ(deferred->unbuilt(), 0u) << setting.name;
    // The cost is counted at the append, whether or not the data was built.
    EXPECT_EQ(deferred->total_cost_usd(), eager->total_cost_usd()) << setting.name;

    if (setting.journal) {
      deferred.reset();  // drains the writer
      auto journaled = lines_of(read_file(scratch / "events.jsonl"));
      // The journal holds every row since its last compaction, the held ones last.
      ASSERT_GE(journaled.size(), lines.size()) << setting.name;
      journaled.erase(journaled.begin(), journaled.end() - static_cast<std::ptrdiff_t>(lines.size()));
      EXPECT_EQ(journaled, lines) << setting.name;
    }
  }
}

TEST(DeferredEntry, RenderedOnlyWhenReadAndNeverForAnEventGoneUnread) {
  int calls = 0;
  {
    EventLog log;
    log.append_deferred(EventKind::proposal_received, {}, received_data(), "proposal", counted(calls));
    EXPECT_EQ(calls, 0);
  }
  EXPECT_EQ(calls, 0) << "a log dropped unread renders nothing";

  EventLog log;
  log.set_max_events(1);
  log.append_deferred(EventKind::proposal_received, {}, received_data(), "proposal", counted(calls));
  log.append(EventKind::run_completed);
  EXPECT_EQ(log.events().size(), 1u);
  EXPECT_EQ(calls, 0) << "an event evicted unread renders nothing";

  log.append_deferred(EventKind::proposal_received, {}, received_data(), "proposal", counted(calls));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(json::write(log.events().back().data), json::write(with_entry(received_data())));
  EXPECT_EQ(calls, 1);
}

// A run's worth of deferred entries fills many of the deque's blocks, which
// the log takes again once their entries are read or evicted: each entry
// still renders its own value, once, through reads, evictions and a move of
// the log.
constexpr int kEntries = 3000;
constexpr std::size_t kHeld = 500;

TEST(DeferredEntry, ManyEntriesRenderTheirOwnValuesThroughReadsEvictionsAndAMove) {
  std::vector<int> calls(kEntries, 0);
  const auto append = [&calls](EventLog& log, int i) {
    log.append_deferred(EventKind::action_succeeded, {std::to_string(i), "p"}, [&calls, i] {
      ++calls[i];
      return EventData{{"n", Json(i)}};
    });
  };
  // The events held hold the values of their own entries, the newest kHeld.
  const auto expect_held = [](const EventLog& log, int last) {
    const EventList& events = log.events();
    ASSERT_EQ(events.size(), kHeld);
    for (std::size_t k = 0; k < kHeld; ++k) {
      const int i = last - static_cast<int>(kHeld) + 1 + static_cast<int>(k);
      EXPECT_EQ(events[k].action_id, std::to_string(i));
      EXPECT_EQ(json::write(events[k].data), json::write(EventData{{"n", Json(i)}})) << i;
    }
  };
  EventLog log;
  log.set_max_events(kHeld);
  for (int i = 0; i < 1000; ++i) append(log, i);
  expect_held(log, 999);
  for (int i = 1000; i < 2000; ++i) append(log, i);
  EventLog moved = std::move(log);
  for (int i = 2000; i < kEntries; ++i) append(moved, i);
  expect_held(moved, kEntries - 1);
  for (int i = 0; i < kEntries; ++i) {
    const bool read = (i >= 500 && i < 1000) || i >= kEntries - static_cast<int>(kHeld);
    EXPECT_EQ(calls[i], read ? 1 : 0) << i;
  }
}

// A journal attached after the append sees the entry when a compaction
// rewrites the events held.
TEST(DeferredEntry, ACompactionWritesTheRenderedEntry) {
  ScratchDir scratch;
  const auto journal = scratch / "events.jsonl";
  int calls = 0;
  std::string expected;
  {
    EventLog log;
    log.append_deferred(EventKind::proposal_received, {}, received_data(), "proposal", counted(calls));
    log.attach_journal(journal);
    ASSERT_TRUE(log.compact_journal());
    EXPECT_EQ(calls, 1);
    expected = json::write(log.events().front());
  }
  EXPECT_EQ(lines_of(read_file(journal)), std::vector<std::string>{expected});
  EXPECT_NE(expected.find(R"("proposal":{"actions")"), std::string::npos);
}

TEST(DeferredEntry, SpanAttributesAreBuiltOnceWhenTheSpansAreRead) {
  int calls = 0;
  EventLog log;
  const SpanHandle span = log.open_span("action.tool_call", "trace", std::string_view("parent"),
                                        EventLog::DataRenderer([&calls] {
                                          ++calls;
                                          return EventData{{"action_id", Json("a")}, {"tool", Json("t")}};
                                        }));
  log.end_span(span, SpanStatus::ok);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(log.unbuilt(), 1u);
  for (int read = 0; read < 2; ++read) {
    auto spans = log.spans();
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].attributes, (EventData{{"action_id", Json("a")}, {"tool", Json("t")}}));
    EXPECT_EQ(spans[0].parent_span_id, "parent");
    EXPECT_EQ(spans[0].status, SpanStatus::ok);
  }
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(log.unbuilt(), 0u);
}

TEST(DeferredEntry, AMeteringKeyIsRefused) {
  EventLog log;
  for (std::string_view key : {kDurationMsKey, kTokensInKey, kTokensOutKey, kCostUsdKey}) {
    EXPECT_THROW(log.append_deferred(EventKind::inference_metered, {}, {}, std::string(key), [] { return Json(1); }),
                 std::invalid_argument)
        << key;
  }
  EXPECT_TRUE(log.events().empty());
}

}  // namespace halyn_eventlog::deferred_entry_test
