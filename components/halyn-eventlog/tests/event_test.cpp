#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "halyn/eventlog/event.hpp"

namespace halyn_eventlog {
namespace {

namespace json = halyn_core::json;

std::string all_kinds_listed() {
  const auto& names = json_enum(std::type_identity<EventKind>{}).texts();
  std::vector<std::string> quoted;
  for (auto name : names) quoted.push_back(fmt::format("`{}`", name));
  return fmt::format("expected one of {}", fmt::join(quoted, ", "));
}

TEST(EventKinds, FiftyThreeInTheirOrder) {
  const auto& names = json_enum(std::type_identity<EventKind>{}).texts();
  ASSERT_EQ(names.size(), 53u);
  EXPECT_EQ(names.front(), "run_started");
  EXPECT_EQ(names[24], "consolidated");
  EXPECT_EQ(names[46], "inference_metered");
  EXPECT_EQ(names.back(), "run_completed");
  EXPECT_EQ(json::enum_text(EventKind::run_completed), "run_completed");
  EXPECT_EQ(static_cast<int>(EventKind::run_completed), 52);
}

struct ReadCase {
  const char* text;
  std::string outcome;  // the event written back, or the error text
};

TEST(EventJson, ReadingCases) {
  const ReadCase cases[] = {
      {R"({"kind":"consolidated","extra":[1,2],"timestamp":"2025-03-01T11:30:05.12+02:00"})",
       R"({"kind":"consolidated","data":{},"timestamp":"2025-03-01T09:30:05.120Z"})"},
      {R"({"kind":"action_failed","run_id":null,"action_id":"a1","data":{"n":1},"timestamp":"2025-03-01T09:30:05Z",)"
       R"("prev_hash":"","hash":"h"})",
       R"({"kind":"action_failed","action_id":"a1","data":{"n":1},"timestamp":"2025-03-01T09:30:05Z",)"
       R"("prev_hash":"","hash":"h"})"},
      {R"({"data":{}})", "missing field `kind` at line 1 column 11"},
      {R"({"kind":"consolidated","kind":"consolidated"})", "duplicate field `kind` at line 1 column 29"},
      {R"({"kind":"consolidated","action_id":"a","action_id":"b"})",
       "duplicate field `action_id` at line 1 column 50"},
      {R"({"kind":"Consolidated"})", "unknown variant `Consolidated`, " + all_kinds_listed() + " at line 1 column 22"},
  };
  for (const auto& c : cases) {
    auto event = json::read<Event>(c.text);
    EXPECT_EQ(event ? json::write(*event) : event.error().message, c.outcome) << c.text;
  }
}

TEST(EventJson, OnlyAKindReadsTheReadingTimeAndWritesThreeMembers) {
  const auto before = halyn_core::DateTime::now();
  auto event = json::read<Event>(R"({"kind":"run_started","unknown":true})");
  const auto after = halyn_core::DateTime::now();
  ASSERT_TRUE(event) << event.error().message;
  EXPECT_LE(before, event->timestamp);
  EXPECT_LE(event->timestamp, after);
  EXPECT_FALSE(event->run_id || event->client_id || event->policy_session_id || event->action_id ||
               event->proposal_id || event->prev_hash || event->hash);
  EXPECT_TRUE(event->data.empty());
  EXPECT_EQ(json::write(*event),
            R"({"kind":"run_started","data":{},"timestamp":")" + event->timestamp.to_string() + R"("})");
}

struct MeteringCase {
  const char* data;
  std::optional<std::uint64_t> tokens_in;
  std::optional<double> cost_usd;
};

TEST(EventMetering, AccessorsReadOnlyTheirJsonForms) {
  const MeteringCase cases[] = {
      {R"({"tokens_in":12,"cost_usd":2})", 12, 2.0},
      {R"({"tokens_in":12.0,"cost_usd":0.25})", std::nullopt, 0.25},
      {R"({"tokens_in":-3,"cost_usd":"1"})", std::nullopt, std::nullopt},
      {R"({"tokens_in":"12","cost_usd":null})", std::nullopt, std::nullopt},
      {R"({})", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto event = json::read<Event>(fmt::format(R"({{"kind":"inference_metered","data":{}}})", c.data));
    ASSERT_TRUE(event) << event.error().message;
    EXPECT_EQ(event->tokens_in(), c.tokens_in) << c.data;
    EXPECT_EQ(event->cost_usd(), c.cost_usd) << c.data;
  }
  auto event = json::read<Event>(R"({"kind":"inference_metered","data":{"tokens_out":7,"duration_ms":3}})");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->tokens_out(), 7u);
  EXPECT_EQ(event->duration_ms(), 3.0);
}

}  // namespace
}  // namespace halyn_eventlog
