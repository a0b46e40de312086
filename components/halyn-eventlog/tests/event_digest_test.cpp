#include <gtest/gtest.h>

#include <string>

#include "halyn/eventlog/event_digest.hpp"

namespace halyn_eventlog {
namespace {

namespace json = halyn_core::json;
using halyn_core::DateTime;

DateTime at(const char* text) { return *DateTime::parse(text); }

struct DigestCase {
  const char* name;
  Event event;
  std::string input;
  const char* hash;
};

TEST(EventDigest, FeedsTheStepsBytesAndHashesThem) {
  Event bare{.kind = EventKind::consolidated, .timestamp = at("2025-03-01T09:30:05.120Z")};
  Event bound{.kind = EventKind::action_succeeded,
              .run_id = "r1",
              .client_id = "c1",
              .action_id = "a1",
              .proposal_id = "p1",
              .data = {{"b", 1.0}, {"a", "x"}},
              .timestamp = at("2025-03-01T09:30:05.000005Z")};
  const DigestCase cases[] = {
      {"no binding, ids or data", bare,
       std::string("\x1E\"consolidated\"\x1E\x1E\x1E\x1E") + "2025-03-01T09:30:05.120+00:00",
       "71b0b525f78281c5a8ed959eca10d3f576dd3c17e7c97f129be56b928f7b417d"},
      {"binding without session", bound,
       std::string("\x1E\"action_succeeded\"\x1Dr1\x1F" "c1\x1F\x1E" "a1\x1Ep1\x1E" "a=\"x\"\x1F" "b=1.0\x1E") +
           "2025-03-01T09:30:05.000005+00:00",
       "4eb9c020b667e847bd6664ee807f29b3e8c01fb891cfa29e6bdfba9996482c12"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(event_digest_input("", c.event), c.input) << c.name;
    EXPECT_EQ(event_digest("", c.event), c.hash) << c.name;
  }
}

TEST(EventDigest, PreviousHashLeadsAndOwnHashFieldsAreNotFed) {
  Event event{.kind = EventKind::run_started, .timestamp = at("2025-03-01T09:30:05Z"), .prev_hash = "x", .hash = "y"};
  EXPECT_EQ(event_digest_input("abc", event), "abc\x1E\"run_started\"\x1E\x1E\x1E\x1E" "2025-03-01T09:30:05+00:00");
}

TEST(EventDigest, InsertionOrderOfDataDoesNotMatterNestedNeither) {
  Event one{.kind = EventKind::state_changed, .timestamp = at("2025-03-01T09:30:05Z")};
  Event two = one;
  one.data.emplace("z", json::Json::parse(R"({"b":[1,{"y":2,"x":"\n"}],"a":-0.0})"));
  one.data.emplace("m", 1e16);
  two.data.emplace("m", 1e16);
  json::Json nested = json::Json::object();
  nested["a"] = -0.0;
  nested["b"] = json::Json::array({1, json::Json::object({{"x", "\n"}, {"y", 2}})});
  two.data.emplace("z", nested);
  EXPECT_EQ(event_digest_input("", one), event_digest_input("", two));
  EXPECT_NE(event_digest_input("", one).find("m=1e16\x1Fz={\"a\":-0.0,\"b\":[1,{\"x\":\"\\n\",\"y\":2}]}"),
            std::string::npos)
      << event_digest_input("", one);
}

}  // namespace
}  // namespace halyn_eventlog
