#include <gtest/gtest.h>

#include <string>

#include "halyn/multi/agent.hpp"

namespace json = halyn_core::json;
using halyn_multi::AgentOutput;
using halyn_multi::AgentSpec;
using halyn_multi::RunLatency;
using halyn_multi::TokenAccounting;

namespace {

template <class T>
std::string read_error(std::string_view text) {
  auto read = json::read<T>(text);
  EXPECT_FALSE(read.has_value()) << text;
  return read ? std::string() : read.error().message;
}

TEST(AgentSpecTest, NewSpecWritesEveryKeyInOrder) {
  EXPECT_EQ(json::write(AgentSpec::make("a", "p")),
            R"({"name":"a","system_prompt":"p","tools":[],"max_turns":10,"metadata":{},"cache_control":false})");
}

TEST(AgentSpecTest, CacheControlIsTheOnlyOptionalKey) {
  auto spec = json::read<AgentSpec>(
      R"({"name":"a","system_prompt":"p","tools":["t"],"max_turns":3,"metadata":{"k":1},"x":0})");
  ASSERT_TRUE(spec.has_value()) << spec.error().message;
  EXPECT_FALSE(spec->cache_control);
  EXPECT_EQ(spec->tools, std::vector<std::string>{"t"});
  EXPECT_EQ(spec->max_turns, 3u);

  EXPECT_EQ(read_error<AgentSpec>(R"({"name":"a","system_prompt":"p","tools":[],"max_turns":3})"),
            "missing field `metadata` at line 1 column 57");
  EXPECT_EQ(read_error<AgentSpec>(R"({"name":"a","system_prompt":"p","tools":[],"metadata":{}})"),
            "missing field `max_turns` at line 1 column 57");
}

TEST(AgentOutputTest, MinimalOutputWritesErrorAsNullAndOmitsTheRest) {
  AgentOutput output;
  output.name = "a";
  output.answer = "x";
  output.turns = 2;
  output.tool_calls = 1;
  output.duration_ms = 12;
  EXPECT_EQ(json::write(output),
            R"({"name":"a","answer":"x","turns":2,"tool_calls":1,"duration_ms":12.0,"error":null})");

  output.tools_used = {"t"};
  output.tokens = TokenAccounting{};
  EXPECT_EQ(json::write(output),
            R"({"name":"a","answer":"x","turns":2,"tool_calls":1,"duration_ms":12.0,"error":null,)"
            R"("tokens":{"input_tokens":0,"output_tokens":0,"cost_usd":0.0},"tools_used":["t"]})");
}

// A record embedded in a larger result is first made a JSON value, whose
// objects keep their keys sorted; what is left out stays left out.
TEST(AgentOutputTest, AsAValueKeysAreSortedAndOmissionsKept) {
  AgentOutput output;
  output.name = "a";
  output.answer = "x";
  output.duration_ms = 12;
  output.tools_used = {"t"};
  output.tokens = TokenAccounting{};
  output.tokens->latency = RunLatency{};
  EXPECT_EQ(json::write(json::to_value(output)),
            R"({"answer":"x","duration_ms":12.0,"error":null,"name":"a",)"
            R"("tokens":{"cost_usd":0.0,"input_tokens":0,"latency":{"generation_ms":0.0},"output_tokens":0},)"
            R"("tool_calls":0,"tools_used":["t"],"turns":0})");

  output.tools_used.clear();
  output.tokens.reset();
  EXPECT_EQ(json::write(json::to_value(output)),
            R"({"answer":"x","duration_ms":12.0,"error":null,"name":"a","tool_calls":0,"turns":0})");
}

TEST(AgentOutputTest, ReadsDefaultsAndAcceptsAnIntegerDuration) {
  auto output =
      json::read<AgentOutput>(R"({"name":"a","answer":"","turns":0,"tool_calls":0,"duration_ms":5,"other":[]})");
  ASSERT_TRUE(output.has_value()) << output.error().message;
  EXPECT_EQ(output->duration_ms, 5.0);
  EXPECT_FALSE(output->error);
  EXPECT_FALSE(output->outcome);
  EXPECT_FALSE(output->tokens);
  EXPECT_TRUE(output->tools_used.empty());
}

TEST(AgentOutputTest, OutcomeIsReadAsAnAgentOutcome) {
  auto output = json::read<AgentOutput>(
      R"({"name":"a","answer":"","turns":0,"tool_calls":0,"duration_ms":1.5,"error":"e",)"
      R"("outcome":{"status":"success","timestamp":"2024-01-02T03:04:05Z"}})");
  ASSERT_TRUE(output.has_value()) << output.error().message;
  EXPECT_EQ(output->error, "e");
  ASSERT_TRUE(output->outcome);
  EXPECT_EQ(output->outcome->status, halyn_ir::OutcomeStatus::success);
}

TEST(AgentOutputTest, CountsAreStrict) {
  for (const char* turns : {"-1", "1.5", "4294967296"}) {
    std::string text = std::string(R"({"name":"a","answer":"","turns":)") + turns +
                       R"(,"tool_calls":0,"duration_ms":1})";
    EXPECT_FALSE(json::read<AgentOutput>(text).has_value()) << text;
  }
  EXPECT_EQ(read_error<AgentOutput>(R"({"name":"a","name":"b"})"), "duplicate field `name` at line 1 column 18");
}

TEST(TokenAccountingTest, EmptyObjectReadsZeroesAndWritesThreeKeys) {
  auto tokens = json::read<TokenAccounting>(R"({"cost_usd":1})");
  ASSERT_TRUE(tokens.has_value());
  EXPECT_EQ(tokens->cost_usd, 1.0);
  EXPECT_EQ(json::write(*json::read<TokenAccounting>("{}")), R"({"input_tokens":0,"output_tokens":0,"cost_usd":0.0})");
}

TEST(RunLatencyTest, TimeToFirstTokenOnlyWhenPresent) {
  RunLatency latency;
  EXPECT_EQ(json::write(latency), R"({"generation_ms":0.0})");
  latency.ttft_ms = 7;
  EXPECT_EQ(json::write(latency), R"({"generation_ms":0.0,"ttft_ms":7})");
}

}  // namespace
