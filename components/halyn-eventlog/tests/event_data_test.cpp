#include "halyn/eventlog/event_data.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "halyn/eventlog/event.hpp"
#include "halyn/eventlog/event_digest.hpp"

namespace halyn_eventlog {
namespace {

namespace json = halyn_core::json;
using json::Json;
using json::JsonMap;

// The maps events have always carried: their lines and digests must come out
// the same from the flat data.
std::vector<JsonMap> sample_maps() {
  return {
      {},
      {{"attempt", Json(1u)}},
      {{"stage", Json("dispatch")}, {"attempt", Json(2u)}, {"attempted", Json(true)}, {"ok", Json(false)},
       {"tool", Json("t")}, {"tool_source", Json("user_defined")}, {"duration_ms", Json(0.25)},
       {"expected_effects", Json::object({{"k", 1}})}, {"params_digest", Json("ab")}},
      {{"\u00e9", Json(1)}, {"z", Json(2)}, {"Z", Json(3)}, {"\U0001F600", Json(4)}, {"\uFB33", Json(5)},
       {"", Json(nullptr)}, {"a\"b", Json("\n")}},
  };
}

TEST(EventData, WritesTheLineAndDigestTheMapWrote) {
  for (const JsonMap& map : sample_maps()) {
    const EventData data(map);
    EXPECT_EQ(json::write(data), json::write(map));
    EXPECT_EQ(json::to_value(data), json::to_value(map));
    EXPECT_TRUE(data == map);

    Event event;
    event.kind = EventKind::action_succeeded;
    event.action_id = "a";
    event.data = data;
    const std::string line = json::write(event);
    auto back = json::read<Event>(line);
    ASSERT_TRUE(back) << line;
    EXPECT_EQ(back->data, data) << line;
    EXPECT_EQ(event_digest("prev", *back), event_digest("prev", event)) << line;
  }
}

TEST(EventData, AnswersLikeAMap) {
  EventData data{{"b", Json(1)}, {"a", Json(2)}, {"b", Json(3)}};
  EXPECT_EQ(json::write(data), R"({"a":2,"b":1})");  // a braced list keeps the first

  EXPECT_FALSE(data.emplace("a", Json(9)).second);
  EXPECT_EQ(data.at("a"), Json(2));
  EXPECT_FALSE(data.insert_or_assign("a", Json(9)).second);
  EXPECT_EQ(data.at("a"), Json(9));
  EXPECT_TRUE(data.emplace("c", Json(4)).second);
  EXPECT_TRUE(data["d"].is_null());
  EXPECT_EQ(data.size(), 4u);
  EXPECT_TRUE(data.contains("d"));
  EXPECT_EQ(data.count("e"), 0u);
  EXPECT_EQ(data.find("e"), data.end());
  EXPECT_THROW((void)data.at("e"), std::out_of_range);
  EXPECT_EQ(data.erase("d"), 1u);
  EXPECT_EQ(data.erase("d"), 0u);
  EXPECT_EQ(json::write(data), R"({"a":9,"b":1,"c":4})");

  // Read back, a key given twice keeps the value given last.
  auto read = json::read<EventData>(R"({"k":1,"j":2,"k":3})");
  ASSERT_TRUE(read);
  EXPECT_EQ(json::write(*read), R"({"j":2,"k":3})");
  EXPECT_FALSE(json::read<EventData>("[1]"));
}

}  // namespace
}  // namespace halyn_eventlog
