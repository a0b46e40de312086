#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "halyn/core/log.hpp"
#include "halyn/eventlog/event_digest.hpp"
#include "halyn/eventlog/event_log.hpp"
#include "halyn/eventlog/warnings.hpp"
#include "journal_testing.hpp"

namespace halyn_eventlog {
namespace {

namespace json = halyn_core::json;
using namespace testing;

std::vector<std::string> written(const EventList& events) {
  std::vector<std::string> lines;
  for (const auto& event : events) lines.push_back(json::write(event));
  return lines;
}

TEST(EventLog, ANewLogStampsNothingButTheTime) {
  EventLog log;
  const Event& event = log.append(EventKind::run_started);
  EXPECT_FALSE(event.run_id || event.client_id || event.policy_session_id || event.prev_hash || event.hash);
  EXPECT_EQ(log.journal_lines(), 0u);
  EXPECT_EQ(log.events().size(), 1u);
  EXPECT_FALSE(log.last_hash());
}

TEST(EventLog, TheChainRelinksToTheLastHashedEvent) {
  EventLog log;
  const bool chain[] = {true, true, false, true};
  for (bool on : chain) {
    log.set_hash_chain(on);
    log.append(EventKind::action_executing, {.action_id = "a"}, {{"n", 1}});
  }
  const auto& e = log.events();
  EXPECT_EQ(e[0].prev_hash, "");
  ASSERT_TRUE(e[0].hash);
  EXPECT_EQ(e[0].hash->size(), 64u);
  EXPECT_EQ(e[1].prev_hash, e[0].hash);
  EXPECT_FALSE(e[2].prev_hash || e[2].hash);
  EXPECT_EQ(e[3].prev_hash, e[1].hash);
  EXPECT_EQ(log.last_hash(), e[3].hash);
  Event unhashed = e[3];
  unhashed.prev_hash.reset();
  unhashed.hash.reset();
  EXPECT_EQ(e[3].hash, event_digest(*e[1].hash, unhashed));
}

TEST(EventLog, TheBindingStampsItsIdsUntilUnbound) {
  EventLog log;
  log.bind({.run_id = "r1", .client_id = "c1"});
  const Event& without_session = log.append(EventKind::proposal_received);
  EXPECT_EQ(without_session.run_id, "r1");
  EXPECT_EQ(without_session.client_id, "c1");
  EXPECT_FALSE(without_session.policy_session_id);
  log.bind({.run_id = "r2", .client_id = "c2", .policy_session_id = "s2"});
  EXPECT_EQ(log.append(EventKind::proposal_received).policy_session_id, "s2");
  log.unbind();
  EXPECT_FALSE(log.append(EventKind::proposal_received).run_id);
}

TEST(EventLog, TheCapKeepsTheNewestAndCountsTheEvicted) {
  EventLog log;
  log.set_max_events(3);
  for (int n = 1; n <= 3; ++n) log.append(EventKind::state_changed, {}, {{"n", n}});
  const Event& fourth = log.append(EventKind::state_changed, {}, {{"n", 4}});
  ASSERT_EQ(log.events().size(), 3u);
  EXPECT_EQ(log.events().front().data.at("n"), 2);
  EXPECT_EQ(&fourth, &log.events().back());
  EXPECT_EQ(fourth.data.at("n"), 4);
  EXPECT_EQ(log.evicted(), 1u);
  EXPECT_THROW(log.set_max_events(0), std::invalid_argument);
}

TEST(EventLog, MeteringWritesOnlyWhatIsPresent) {
  EventLog log;
  const Event& tokens = log.append_metered(EventKind::inference_metered, {}, {}, {.tokens_out = 7});
  EXPECT_EQ(json::write(tokens.data), R"({"tokens_out":7})");
  EXPECT_EQ(tokens.tokens_out(), 7u);
  const Event& not_finite =
      log.append_metered(EventKind::action_succeeded, {}, {{"duration_ms", 5}, {"keep", true}},
                         {.duration_ms = std::numeric_limits<double>::quiet_NaN(), .cost_usd = 0.25});
  EXPECT_EQ(json::write(not_finite.data), R"({"cost_usd":0.25,"duration_ms":null,"keep":true})");
  EXPECT_FALSE(not_finite.duration_ms());
  log.append_metered(EventKind::inference_metered, {}, {}, {.cost_usd = 2});
  log.append_metered(EventKind::inference_metered, {}, {}, {.cost_usd = INFINITY});
  EXPECT_EQ(log.total_cost_usd(), 2.25);
}

// The events' blocks are reused after eviction and travel with the log when
// it moves: what a log holds is all that it was last given, whatever the
// blocks went through.
TEST(EventLog, EventsSurviveEvictionAndMovesOfTheLog) {
  const auto held = [](const EventLog& log) {
    std::vector<int> n;
    for (const Event& event : log.events()) n.push_back(event.data.at("n").get<int>());
    return n;
  };
  EventLog log;
  log.set_max_events(40);
  for (int n = 1; n <= 1000; ++n) log.append(EventKind::state_changed, {"a" + std::to_string(n)}, {{"n", n}});
  EventLog moved(std::move(log));
  for (int n = 1001; n <= 1010; ++n) moved.append(EventKind::state_changed, {}, {{"n", n}});
  EventLog other;
  for (int n = 1; n <= 5; ++n) other.append(EventKind::state_changed, {}, {{"n", -n}});
  other = std::move(moved);
  other.append(EventKind::state_changed, {}, {{"n", 1011}});

  // The moves carried the cap along: the newest forty.
  std::vector<int> expected;
  for (int n = 972; n <= 1011; ++n) expected.push_back(n);
  EXPECT_EQ(held(other), expected);
  EXPECT_EQ(other.events().front().action_id, "a972");
  EXPECT_EQ(other.evicted(), 971u);
}

TEST(EventLog, SpansOpenAndCloseByIdAndAnUnknownIdChangesNothing) {
  EventLog log;
  std::string id = log.begin_span("proposal.execute", "t1", std::nullopt, {{"k", "v"}});
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(log.spans().at(0).status, SpanStatus::unset);
  log.end_span("not-a-span", SpanStatus::error);
  EXPECT_FALSE(log.spans()[0].end);
  EXPECT_EQ(log.spans()[0].status, SpanStatus::unset);
  log.end_span(id, SpanStatus::ok);
  EXPECT_TRUE(log.spans()[0].end);
  EXPECT_EQ(log.spans()[0].status, SpanStatus::ok);
  std::string child = log.begin_span("child", "t1", id);
  EXPECT_NE(child, id);
  EXPECT_EQ(log.spans()[1].parent_span_id, id);
  log.end_span(child, SpanStatus::error);
  EXPECT_EQ(log.spans()[1].status, SpanStatus::error);
  EXPECT_EQ(log.spans()[0].status, SpanStatus::ok);
  log.end_span(id, SpanStatus::unset);
  EXPECT_EQ(log.spans()[0].status, SpanStatus::unset);
}

// Callers stamp events with times they read before waiting for the log;
// the log keeps the stamps in its own order, whichever form appends.
TEST(EventLog, StampsNeverPrecedeTheEventBefore) {
  using halyn_core::DateTime;
  const auto second = [](int n) { return DateTime(DateTime::TimePoint(std::chrono::seconds(n))); };
  enum class Form { plain, metered, deferred };
  struct Case {
    Form form;
    std::optional<DateTime> at;
    DateTime stamp;
  };
  const std::vector<Case> cases{
      {Form::plain, second(100), second(100)},
      {Form::metered, second(50), second(100)},
      {Form::deferred, second(200), second(200)},
      {Form::deferred, second(150), second(200)},
      {Form::plain, second(200), second(200)},
      {Form::metered, second(300), second(300)},
  };
  EventLog log;
  for (const Case& c : cases) {
    switch (c.form) {
      case Form::plain: log.append(EventKind::run_started, {}, {}, c.at); break;
      case Form::metered: log.append_metered(EventKind::run_started, {}, {}, EventMetering{1.0}, c.at); break;
      case Form::deferred: log.append_deferred(EventKind::run_started, {}, [] { return EventData{}; }, {}, c.at); break;
    }
  }
  // Without a time of its own an event takes the clock's, which is past all
  // of the above.
  const DateTime before = DateTime::now();
  log.append(EventKind::run_completed);
  const EventList& events = log.events();
  ASSERT_EQ(events.size(), cases.size() + 1);
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(events[i].timestamp, cases[i].stamp) << i;
  EXPECT_GE(events.back().timestamp, before);
  // One given before the clock's is lifted to it.
  log.append(EventKind::run_completed, {}, {}, second(400));
  EXPECT_EQ(log.events().back().timestamp, events[cases.size()].timestamp);
}

TEST(EventLog, ASpanTakesTheTimesItIsGivenButNeverEndsBeforeItStarts) {
  using halyn_core::DateTime;
  const auto second = [](int n) { return DateTime(DateTime::TimePoint(std::chrono::seconds(n))); };
  EventLog log;
  const SpanHandle span = log.open_span("action.tool_call", "t1", std::nullopt, [] { return EventData{}; }, second(10));
  log.end_span(span, SpanStatus::ok, second(20));
  EXPECT_EQ(log.spans()[0].start, second(10));
  EXPECT_EQ(log.spans()[0].end, second(20));
  log.end_span(span, SpanStatus::ok, second(5));
  EXPECT_EQ(log.spans()[0].end, second(10));
}

// The id index grows many times over a run's worth of spans: each id, and
// each handle, must still close its own span and no other.
TEST(EventLog, EverySpanOfALongRunClosesByItsIdOrItsHandle) {
  constexpr std::size_t kSpans = 3000;
  EventLog log;
  std::vector<std::optional<std::string>> ids;
  std::vector<SpanHandle> handles;
  for (std::size_t i = 0; i < kSpans; ++i) {
    if (i % 2 == 0) {
      ids.emplace_back(log.begin_span("action.tool_call", "t1", "root", {{"action_id", json::Json(std::to_string(i))}}));
      handles.push_back(SpanHandle{i});
    } else {
      handles.push_back(log.open_span("action.state_write", "t1", "root"));
      ids.emplace_back();
    }
  }
  const auto status_of = [](std::size_t i) { return i % 3 == 0 ? SpanStatus::ok : SpanStatus::error; };
  for (std::size_t i = kSpans; i-- > 0;) {
    if (ids[i] && i % 4 != 0) {
      log.end_span(*ids[i], status_of(i));
    } else {
      log.end_span(handles[i], status_of(i));
    }
  }
  log.end_span("not-a-span", SpanStatus::unset);
  const std::vector<Span> spans = log.spans();
  ASSERT_EQ(spans.size(), kSpans);
  for (std::size_t i = 0; i < kSpans; ++i) {
    if (ids[i]) {
      EXPECT_EQ(spans[i].span_id, *ids[i]);
    }
    EXPECT_EQ(spans[i].name, i % 2 == 0 ? "action.tool_call" : "action.state_write");
    EXPECT_EQ(spans[i].parent_span_id, "root");
    EXPECT_TRUE(spans[i].end) << i;
    EXPECT_EQ(spans[i].status, status_of(i)) << i;
  }
  EXPECT_EQ(spans[2].attributes.at("action_id"), json::Json("2"));
  // A span found by the id that `spans()` reports for it.
  log.end_span(spans[1].span_id, SpanStatus::unset);
  EXPECT_EQ(log.spans()[1].status, SpanStatus::unset);
}

TEST(EventLog, TheJournalIsCompactedOnlyOnceEnoughRowsAreStale) {
  ScratchDir scratch;
  const auto journal = scratch / "events.jsonl";
  EventLog log;
  log.set_max_events(100);
  log.attach_journal(journal);
  for (int n = 1; n <= 1123; ++n) log.append(EventKind::state_changed, {}, {{"n", n}});
  EXPECT_EQ(log.journal_lines(), 1123u);
  log.append(EventKind::state_changed, {}, {{"n", 1124}});
  EXPECT_EQ(log.journal_lines(), 100u);
  EXPECT_EQ(lines_of(read_file(journal)), written(log.events()));
  EXPECT_EQ(log.events().front().data.at("n"), 1025);
  EXPECT_EQ(scratch.entries(), std::vector<std::string>{"events.jsonl"});
  log.append(EventKind::state_changed, {}, {{"n", 1125}});
  EXPECT_EQ(log.journal_lines(), 101u);
}

TEST(EventLog, AFailedCompactionWarnsLeavesTheJournalAndAttachesAFreshWriter) {
  ScratchDir scratch;
  const auto journal = scratch / "events.jsonl";
  std::filesystem::create_directory(scratch / ".events.jsonl.compact-fixed.tmp");
  halyn_core::log::ScopedCapture capture;
  std::vector<std::string> before;
  {
    EventLog log;
    log.attach_journal(journal);
    log.set_compaction_id_source([] { return std::string("fixed"); });
    for (int n = 1; n <= 3; ++n) log.append(EventKind::state_changed, {}, {{"n", n}});
    EXPECT_FALSE(log.compact_journal());
    before = lines_of(read_file(journal));
    EXPECT_EQ(before, written(log.events()));
    EXPECT_EQ(log.journal_lines(), 3u);
    log.append(EventKind::state_changed, {}, {{"n", 4}});
  }
  auto warnings = capture.sink().find(kLogTarget, kCompactionFailed);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].field("path")->get<std::string>(), journal.string());
  EXPECT_EQ(warnings[0].field("error")->get<std::string>(), "File exists (os error 17)");
  EXPECT_EQ(lines_of(read_file(journal)).size(), 4u);
  EXPECT_TRUE(std::filesystem::is_directory(scratch / ".events.jsonl.compact-fixed.tmp"));
}

TEST(EventLog, CompactingWithoutAJournalDoesNothing) {
  EventLog log;
  log.append(EventKind::run_started);
  EXPECT_FALSE(log.compact_journal());
}

}  // namespace
}  // namespace halyn_eventlog
