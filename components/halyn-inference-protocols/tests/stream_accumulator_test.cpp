#include <gtest/gtest.h>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/log.hpp"
#include "halyn/inference/stream/accumulator.hpp"
#include "stream_event_printing.hpp"

namespace stream_accumulator_test {

using halyn_core::json::Json;
using halyn_core::json::JsonMap;
using halyn_inference::protocol::ApiUsage;
using halyn_inference_types::ToolCall;
using namespace halyn_inference::stream;

JsonMap args(std::string_view json) { return *halyn_core::json::read<JsonMap>(json); }

ApiUsage usage(std::uint64_t in, std::uint64_t out, std::uint64_t read = 0, std::uint64_t write = 0) {
  return {in, out, in + out, 0, read, write};
}

AccumulatedReplyWithItems fold(const std::vector<StreamEvent>& events) {
  StreamAccumulator accumulator;
  for (const auto& e : events) accumulator.push(e);
  return std::move(accumulator).finish_with_provider_output_items();
}

using E = StreamEvent;
using event::StopReason;
using event::TextDelta;
using event::ToolCallArguments;
using event::ToolCallDelta;
using event::ToolCallStart;
using event::Usage;

TEST(StreamAccumulator, FoldsEvents) {
  const struct {
    std::string_view name;
    std::vector<StreamEvent> events;
    AccumulatedReply reply;
  } cases[] = {
      {"nothing", {}, {}},
      {"usage keeps the largest of each count",
       {E{Usage{10, 1, 0, 0}}, E{Usage{0, 57, 0, 0}}},
       {usage(10, 57), "", {}, std::nullopt}},
      {"a usage of zeros is still usage", {E{Usage{}}}, {usage(0, 0), "", {}, std::nullopt}},
      {"cache counts", {E{Usage{1, 2, 3, 4}}}, {usage(1, 2, 3, 4), "", {}, std::nullopt}},
      {"text appended, the last stop reason wins",
       {E{TextDelta{"a"}}, E{StopReason{"x"}}, E{TextDelta{"b"}}, E{StopReason{"stop"}}},
       {std::nullopt, "ab", {}, "stop"}},
      {"interleaved calls come out by index",
       {E{ToolCallStart{"f", "c0", 0}}, E{ToolCallStart{"g", "c1", 1}}, E{ToolCallDelta{1, "{\"b\":"}},
        E{ToolCallDelta{0, "{\"a\":1}"}}, E{ToolCallDelta{1, "2}"}}},
       {std::nullopt, "", {{"c0", "f", args(R"({"a":1})")}, {"c1", "g", args(R"({"b":2})")}}, std::nullopt}},
      {"a second start renames and keeps the fragments and the first id",
       {E{ToolCallStart{"f", "c0", 3}}, E{ToolCallDelta{3, "{\"a\""}}, E{ToolCallStart{"g", std::nullopt, 3}},
        E{ToolCallDelta{3, ":1}"}}},
       {std::nullopt, "", {{"c0", "g", args(R"({"a":1})")}}, std::nullopt}},
      {"fragments without a start make no call",
       {E{ToolCallDelta{4, "{}"}}, E{ToolCallArguments{5, "{}", true}}}, {}},
      {"the final snapshot beats the fragments",
       {E{ToolCallStart{"f", std::nullopt, 0}}, E{ToolCallDelta{0, "{\"a\":1}"}},
        E{ToolCallArguments{0, "{\"a\":2}", true}}},
       {std::nullopt, "", {{std::nullopt, "f", args(R"({"a":2})")}}, std::nullopt}},
      {"the opening snapshot alone",
       {E{ToolCallStart{"f", std::nullopt, 0}}, E{ToolCallArguments{0, "{\"a\":3}", false}}},
       {std::nullopt, "", {{std::nullopt, "f", args(R"({"a":3})")}}, std::nullopt}},
      {"empty fragments fall back to the opening snapshot",
       {E{ToolCallStart{"f", std::nullopt, 0}}, E{ToolCallArguments{0, "{\"a\":3}", false}},
        E{ToolCallDelta{0, ""}}},
       {std::nullopt, "", {{std::nullopt, "f", args(R"({"a":3})")}}, std::nullopt}},
      {"blank arguments are empty", {E{ToolCallStart{"f", std::nullopt, 0}}, E{ToolCallDelta{0, " \n "}}},
       {std::nullopt, "", {{std::nullopt, "f", {}}}, std::nullopt}},
      {"markup in the text becomes the calls when none streamed",
       {E{TextDelta{"Sure. <tool_call>{\"name\":\"x\","}}, E{TextDelta{"\"arguments\":{\"a\":1}}</tool_call> "}}},
       {std::nullopt, "Sure.", {{"call_0", "x", args(R"({"a":1})")}}, std::nullopt}},
      {"markup is cut but streamed calls win",
       {E{TextDelta{"Sure. <tool_call>{\"name\":\"x\",\"arguments\":{}}</tool_call>"}},
        E{ToolCallStart{"f", std::nullopt, 0}}},
       {std::nullopt, "Sure.", {{std::nullopt, "f", {}}}, std::nullopt}},
      {"errors, account failures and completion change nothing",
       {E{event::Error{"e"}}, E{event::AccountFailure{true}}, E{event::Completed{"t", {}}}}, {}},
  };
  for (const auto& c : cases) {
    halyn_core::log::ScopedCapture capture;
    EXPECT_EQ(static_cast<AccumulatedReply>(fold(c.events)), c.reply) << c.name;
    EXPECT_TRUE(capture.sink().events().empty()) << c.name;
  }
}

TEST(StreamAccumulator, ArgumentsThatAreNotAnObjectWarn) {
  for (std::string_view text : {"[1]", "{\"a\":", "nope"}) {
    halyn_core::log::ScopedCapture capture;
    auto reply = fold({E{ToolCallStart{"f", "c", 2}}, E{ToolCallDelta{2, std::string(text)}}});
    ASSERT_EQ(reply.tool_calls.size(), 1u) << text;
    EXPECT_EQ(reply.tool_calls[0], (ToolCall{"c", "f", {}})) << text;
    auto warnings = capture.sink().find("halyn_inference::stream",
                                        "tool-call arguments were not valid JSON; returning an empty argument map");
    ASSERT_EQ(warnings.size(), 1u) << text;
    EXPECT_EQ(warnings[0].level, halyn_core::log::Level::warn);
    EXPECT_EQ(*warnings[0].field("tool"), "f");
    EXPECT_EQ(*warnings[0].field("output_index"), 2);
    ASSERT_NE(warnings[0].field("error"), nullptr);
    EXPECT_TRUE(warnings[0].field("error")->is_string());
  }
}

TEST(StreamAccumulator, KeepsProviderOutputItemsOnlyWhenAsked) {
  Json reasoning = {{"type", "reasoning"}, {"id", "r1"}};
  StreamAccumulator with_items;
  with_items.push(E{event::ProviderOutputItem{reasoning}});
  auto reply = std::move(with_items).finish_with_provider_output_items();
  ASSERT_EQ(reply.provider_output_items.size(), 1u);
  EXPECT_TRUE(halyn_core::json::exactly_equal(reply.provider_output_items[0], reasoning));

  StreamAccumulator without;
  without.push(E{event::ProviderOutputItem{reasoning}});
  without.push(E{TextDelta{"t"}});
  EXPECT_EQ(std::move(without).finish_with_usage(), (AccumulatedReply{std::nullopt, "t", {}, std::nullopt}));
}

}  // namespace stream_accumulator_test
