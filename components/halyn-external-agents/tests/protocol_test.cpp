// Stream-JSON lines read as events, events folded into the invocation
// result, and the result's JSON form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/text.hpp"
#include "halyn/external_agents/protocol.hpp"

namespace protocol_test {

using namespace halyn_external_agents;
namespace se = stream_event;

StreamEvent event_of(const std::string& line) {
  ParsedLine parsed = parse_line(line);
  EXPECT_TRUE(parsed && *parsed) << line;
  return parsed && *parsed ? **parsed : StreamEvent{se::Other{}};
}

InvokeResult folded(const std::vector<std::string>& lines) {
  InvokeResult result;
  for (const std::string& line : lines) apply_event(result, event_of(line));
  return result;
}

struct LineCase {
  const char* line;
  // -1: no event; otherwise the variant index of the event.
  int variant;
  // A fragment of the fault; none when the line must parse.
  const char* fault;
};

TEST(ParseLine, ReadsEventsBlanksAndFaults) {
  const std::vector<LineCase> cases = {
      {"", -1, nullptr},
      {" \t", -1, nullptr},
      {R"(  {"type":"user","message":null,"session_id":"s","uuid":"u"}  )", 2, nullptr},
      {"{} {}", 0, ""},
      {R"({"type":"x"} {})", 0, "trailing"},
      {R"({"type":"x","anything":[1]})", 5, nullptr},
      {R"({"a":1})", 0, "missing field `type`"},
      {R"({"type":5})", 0, "variant identifier"},
      {R"({"type":"x","type":"y"})", 0, "duplicate field `type`"},
      {"[1]", 0, "internally tagged enum StreamEvent"},
      {"7", 0, "internally tagged enum StreamEvent"},
      {R"({"type":"system","subtype":"init"})", 0, "missing field `session_id`"},
      {R"({"type":"user","message":1,"session_id":"s"})", 0, "missing field `uuid`"},
      {R"({"type":"rate_limit_event","rate_limit_info":{},"session_id":"s"})", 0, "missing field `uuid`"},
      {R"({"type":"system","subtype":"i","session_id":"s","tools":null})", 0, "invalid type"},
      {R"({"session_id":"s","type":"result","subtype":"ok","is_error":false,"num_turns":2.5})", 0, "invalid type"},
      {R"({"type":"result","subtype":"ok","is_error":false,"session_id":"s","num_turns":4294967296})", 0,
       "invalid value"},
      {R"({"type":"result","subtype":"ok","is_error":false,"session_id":"s","duration_ms":-1})", 0, "invalid"},
      {R"({"type":"result","subtype":"ok","is_error":false,"session_id":"s","duration_ms":18446744073709551615})", 3,
       nullptr},
      {R"({"type":"assistant","message":null,"session_id":"s","uuid":"u","uuid":"v"})", 0, "duplicate field `uuid`"},
      {R"({"subtype":"i","session_id":"s","type":"system"})", 0, nullptr},
      {R"({"type":"rate_limit_event","rate_limit_info":null,"session_id":"s","uuid":"u"})", 4, nullptr},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    ParsedLine parsed = parse_line(c.line);
    if (c.variant < 0) {
      EXPECT_FALSE(parsed);
      continue;
    }
    ASSERT_TRUE(parsed);
    if (c.fault) {
      ASSERT_FALSE(*parsed);
      EXPECT_NE(parsed->error().message.find(c.fault), std::string::npos) << parsed->error().message;
    } else {
      ASSERT_TRUE(*parsed) << parsed->error().message;
      EXPECT_EQ(static_cast<int>((*parsed)->index()), c.variant);
    }
  }
}

// Everything an event holds, as one value, to compare two readings of a line.
halyn_core::json::Json shape(const StreamEvent& event) {
  using halyn_core::json::Json;
  auto optional = [](const auto& value) { return value ? Json(*value) : Json(); };
  Json out = {{"variant", event.index()}};
  if (const auto* e = std::get_if<se::System>(&event)) {
    const auto& d = e->data;
    out["data"] = {{"subtype", d.subtype}, {"session_id", d.session_id}, {"model", optional(d.model)},
                   {"cwd", optional(d.cwd)}, {"tools", d.tools}, {"permission_mode", optional(d.permission_mode)},
                   {"claude_code_version", optional(d.claude_code_version)}, {"extra", d.extra}};
  } else if (const auto* e = std::get_if<se::Assistant>(&event)) {
    const auto& d = e->data;
    out["data"] = {{"message", d.message}, {"session_id", d.session_id}, {"uuid", d.uuid},
                   {"parent_tool_use_id", optional(d.parent_tool_use_id)}};
  } else if (const auto* e = std::get_if<se::User>(&event)) {
    out["data"] = {{"message", e->data.message}, {"session_id", e->data.session_id}, {"uuid", e->data.uuid}};
  } else if (const auto* e = std::get_if<se::Result>(&event)) {
    const auto& d = e->data;
    out["data"] = {{"subtype", d.subtype}, {"is_error", d.is_error}, {"duration_ms", optional(d.duration_ms)},
                   {"duration_api_ms", optional(d.duration_api_ms)}, {"num_turns", optional(d.num_turns)},
                   {"result", optional(d.result)}, {"session_id", d.session_id},
                   {"total_cost_usd", optional(d.total_cost_usd)}, {"stop_reason", optional(d.stop_reason)},
                   {"terminal_reason", optional(d.terminal_reason)}, {"usage", d.usage},
                   {"model_usage", d.model_usage}, {"extra", d.extra}};
  } else if (const auto* e = std::get_if<se::RateLimitEvent>(&event)) {
    out["data"] = {{"rate_limit_info", e->data.rate_limit_info}, {"session_id", e->data.session_id},
                   {"uuid", e->data.uuid}};
  }
  return out;
}

// parse_line reads lines from the parse tape and leaves to the record reader
// what the tape does not read whole; for every line it gives what the record
// reader over the parsed value gives, the fault text included.
TEST(ParseLine, TapeReadingGivesTheEventsOfTheValueReader) {
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  const std::vector<std::string> lines = {
      // The shapes of a real stream.
      R"({"type":"system","subtype":"init","session_id":"s-1","tools":["Read","Bash"],"model":"m"})",
      R"({"type":"assistant","session_id":"s-1","uuid":"u1","message":{"role":"assistant","content":[{"type":"text","text":"step 1"}]}})",
      R"({"type":"assistant","session_id":"s-1","uuid":"u2","message":{"role":"assistant","content":[{"type":"tool_use","id":"t","name":"Read","input":{}}]}})",
      R"({"type":"user","session_id":"s-1","uuid":"u3","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t","content":"ok"}]}})",
      R"({"type":"result","subtype":"success","is_error":false,"session_id":"s-1","result":"done","num_turns":3})",
      R"({"type":"rate_limit_event","rate_limit_info":{"status":"allowed","resetsAt":1767000000},"session_id":"s","uuid":"u"})",
      // Every member of the records, of each type they read.
      R"({"type":"system","subtype":"init","session_id":"s","model":null,"cwd":"/w d","tools":[],"permission_mode":"default","claude_code_version":"2.0.1","mcp_servers":[{"name":"x"}],"x":1,"x":[2]})",
      R"({"subtype":"init","session_id":"s","type":"system","tools":["a",1]})",
      R"({"type":"system","subtype":"init","session_id":"s","cwd":7})",
      R"({"type":"system","subtype":"init","session_id":"s","tools":"Read"})",
      R"({"type":"result","subtype":"ok","is_error":true,"duration_ms":1234,"duration_api_ms":0,"num_turns":4294967295,"result":"a\"b\n\u00e9\ud83d\ude00","session_id":"s","total_cost_usd":0.0123,"stop_reason":null,"terminal_reason":"max","usage":{"input_tokens":5,"cache":{"x":-1.5e-7}},"model_usage":{"m":{"costUSD":1e21}},"uuid":"u","permission_denials":[]})",
      R"({"type":"result","subtype":"ok","is_error":false,"session_id":"s","total_cost_usd":0})",
      R"({"type":"result","subtype":"ok","is_error":false,"session_id":"s","total_cost_usd":-0.0})",
      R"({"type":"result","subtype":"ok","is_error":false,"session_id":"s","total_cost_usd":"0.1"})",
      R"({"type":"result","subtype":"ok","is_error":false,"session_id":"s","num_turns":4294967296})",
      R"({"type":"result","subtype":"ok","is_error":false,"session_id":"s","num_turns":-1})",
      R"({"type":"result","subtype":"ok","is_error":false,"session_id":"s","num_turns":2.0})",
      R"({"type":"result","subtype":"ok","is_error":false,"session_id":"s","duration_ms":18446744073709551615})",
      R"({"type":"result","subtype":"ok","is_error":false,"session_id":"s","duration_ms":18446744073709551616})",
      R"({"type":"result","subtype":"ok","is_error":0,"session_id":"s"})",
      R"({"type":"result","subtype":"ok","session_id":"s"})",
      R"({"type":"result","subtype":"ok","is_error":false,"session_id":"s","usage":null,"model_usage":[1,{"a":null}]})",
      R"({"type":"assistant","session_id":"s","uuid":"u","message":null,"parent_tool_use_id":"toolu_1"})",
      R"({"type":"assistant","session_id":"s","uuid":"u","message":"text","parent_tool_use_id":null})",
      R"({"type":"assistant","session_id":"s","uuid":"u","message":{},"parent_tool_use_id":5})",
      R"({"type":"assistant","session_id":"s","uuid":"u"})",
      R"({"type":"assistant","session_id":"s","message":{}})",
      R"({"type":"assistant","session_id":"s","uuid":"u","message":{"a":1,"a":2,"b":[1e400]}})",
      R"({"type":"assistant","session_id":"s","uuid":"u","message":{"n":[18446744073709551616,-9223372036854775808,1.5,1e-320]}})",
      R"({"type":"user","session_id":"s","uuid":"u","message":1,"extra":true})",
      R"({"type":"user","session_id":"s","uuid":"u"})",
      R"({"type":"rate_limit_event","session_id":"s","uuid":"u"})",
      // Names and tags: escaped, given twice, of another type, absent.
      R"({"type":"s\u0079stem","subtype":"i","sess\u0069on_id":"s"})",
      R"({"type":"system","subtype":"i","session_id":"s","session_id":"t"})",
      R"({"type":"result","subtype":"ok","is_error":false,"session_id":"s","usage":{},"usage":{}})",
      R"({"type":"system","type":"system","subtype":"i","session_id":"s"})",
      R"({"type":null,"subtype":"i"})",
      R"({"type":"later","anything":[1,{"deep":true}],"type2":1})",
      R"({"session_id":"s"})",
      R"({})",
      // Lines that are no object, or not only one.
      "[1]", "7", "\"assistant\"", R"({"type":"x"} {})", R"({"type":"x")", R"({"type":"x",})",
      "  {\"type\":\"user\",\"message\":null,\"session_id\":\"s\",\"uuid\":\"u\"}\t ",
      R"({"type":"assistant","session_id":"s","uuid":"u","message":)" + deep + "}",
      R"({"type":"assistant","session_id":"s","uuid":"u","message":"a)" "\x01" R"("})",
      R"({"type":"assistant","session_id":"s","uuid":"u","message":")" "\xff" R"("})",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line.substr(0, 200));
    ParsedLine parsed = parse_line(line);
    ASSERT_TRUE(parsed);
    auto expected = halyn_core::json::read<StreamEvent>(halyn_core::trim_whitespace(line), StreamEventCodec{});
    ASSERT_EQ(parsed->has_value(), expected.has_value()) << (expected ? "" : expected.error().message);
    if (!expected) {
      EXPECT_EQ(parsed->error().message, expected.error().message);
      continue;
    }
    EXPECT_TRUE(halyn_core::json::exactly_equal(shape(**parsed), shape(*expected)))
        << halyn_core::json::write(shape(**parsed)) << "\n" << halyn_core::json::write(shape(*expected));
  }
}

TEST(ParseLine, SystemAndResultKeepUndeclaredMembers) {
  StreamEvent system = event_of(R"({"type":"system","subtype":"init","session_id":"s","mcp_servers":[],"tools":["a"]})");
  const auto& data = std::get<se::System>(system).data;
  EXPECT_EQ(data.tools, std::vector<std::string>{"a"});
  EXPECT_EQ(data.extra.dump(), R"({"mcp_servers":[]})");

  StreamEvent result = event_of(R"({"type":"result","subtype":"ok","is_error":false,"session_id":"s","uuid":"u"})");
  EXPECT_EQ(std::get<se::Result>(result).data.extra.dump(), R"({"uuid":"u"})");
  EXPECT_TRUE(std::get<se::Result>(result).data.usage.is_null());
}

constexpr const char* kAssistant = R"({"type":"assistant","session_id":"s","uuid":"u","message":)";

std::string assistant(const std::string& message) { return kAssistant + message + "}"; }

std::string result_line(const std::string& members) {
  return R"({"type":"result","session_id":"s",)" + members + "}";
}

TEST(ApplyEvent, FoldsSessionsTurnsAndToolUses) {
  InvokeResult ids = folded({R"({"type":"system","subtype":"i","session_id":"first"})",
                             R"({"type":"system","subtype":"i","session_id":"second"})"});
  EXPECT_EQ(ids.session_id, "first");

  for (const char* message : {"null", "\"text\"", R"({"content":"x"})", R"({"role":"assistant"})"}) {
    InvokeResult one = folded({assistant(message)});
    EXPECT_EQ(one.turns, 1u) << message;
    EXPECT_EQ(one.tool_calls, 0u) << message;
  }

  halyn_core::log::ScopedCapture capture;
  InvokeResult tools = folded({assistant(
      R"({"content":[{"type":"tool_use"},{"type":"Tool_use","id":"x"},"loose",{"type":"text","text":"t"},)"
      R"({"type":"tool_use","id":"i","name":"Read","input":{"p":1}}]})")});
  EXPECT_EQ(tools.tool_calls, 2u);
  ASSERT_EQ(tools.tool_uses.size(), 2u);
  EXPECT_EQ(halyn_core::json::write(tools.tool_uses[0]), R"({"id":"","name":"","input":null})");
  EXPECT_EQ(halyn_core::json::write(tools.tool_uses[1]), R"({"id":"i","name":"Read","input":{"p":1}})");
  auto logged = capture.sink().find(
      "halyn_external_agents::protocol",
      "external agent emitted tool_use (observation-only \u2014 policy gating via MCP route lands in Phase 2 stage 4b)");
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[1].field("tool_name")->get<std::string>(), "Read");
  EXPECT_EQ(logged[1].field("adapter")->get<std::string>(), "claude-code");

  InvokeResult saturated;
  saturated.turns = 4294967295u;
  apply_event(saturated, event_of(assistant("null")));
  EXPECT_EQ(saturated.turns, 4294967295u);
}

TEST(ApplyEvent, ResultEventsReplaceWhatTheyCarry) {
  const std::string three = assistant("null");
  EXPECT_EQ(folded({three, three, three, result_line(R"("subtype":"ok","is_error":false)")}).turns, 3u);
  EXPECT_EQ(folded({three, three, three, result_line(R"("subtype":"ok","is_error":false,"num_turns":7)")}).turns, 7u);

  InvokeResult replaced = folded({
      result_line(R"("subtype":"ok","is_error":false,"result":"a","duration_ms":5,"total_cost_usd":0.5)"),
      result_line(R"("subtype":"ok","is_error":false,"result":null)"),
  });
  EXPECT_EQ(replaced.answer, "");
  EXPECT_EQ(replaced.duration_ms, 0u);
  EXPECT_FALSE(replaced.total_cost_usd);

  struct ErrorCase {
    std::string line;
    std::string error;
  };
  const std::vector<ErrorCase> errors = {
      {result_line(R"("subtype":"error_max_turns","is_error":true)"),
       "agent reported error (subtype=error_max_turns, terminal=None)"},
      {result_line(R"("subtype":"e","is_error":true,"terminal_reason":"R")"),
       R"(agent reported error (subtype=e, terminal=Some("R")))"},
      {result_line(R"("subtype":"e","is_error":true,"terminal_reason":"a\"b\n")"),
       R"(agent reported error (subtype=e, terminal=Some("a\"b\n")))"},
  };
  for (const ErrorCase& c : errors) {
    InvokeResult failed = folded({c.line});
    EXPECT_TRUE(failed.is_error);
    EXPECT_EQ(failed.error, c.error);
  }

  InvokeResult recovered = folded({result_line(R"("subtype":"first","is_error":true)"),
                                   result_line(R"("subtype":"ok","is_error":false,"result":"done")")});
  EXPECT_FALSE(recovered.is_error);
  EXPECT_EQ(recovered.answer, "done");
  EXPECT_EQ(recovered.error, "agent reported error (subtype=first, terminal=None)");
}

TEST(ApplyEvent, UserRateLimitAndOtherChangeNothing) {
  InvokeResult result = folded({R"({"type":"user","message":{"content":[{"type":"tool_use"}]},"session_id":"s","uuid":"u"})",
                                R"({"type":"rate_limit_event","rate_limit_info":{},"session_id":"s","uuid":"u"})",
                                R"({"type":"later","session_id":"s"})"});
  EXPECT_EQ(write_result(result), write_result(InvokeResult{}));
}

TEST(WriteResult, LeavesOutWhatIsAbsent) {
  EXPECT_EQ(write_result(InvokeResult{}),
            R"({"answer":"","turns":0,"tool_calls":0,"tool_uses":[],"duration_ms":0,"is_error":false})");
  InvokeResult full;
  full.answer = "a";
  full.session_id = "s";
  full.total_cost_usd = 0.25;
  full.dropped_attachments = 2;
  full.is_error = true;
  full.error = "e";
  EXPECT_EQ(write_result(full),
            R"({"answer":"a","session_id":"s","turns":0,"tool_calls":0,"tool_uses":[],"duration_ms":0,)"
            R"("total_cost_usd":0.25,"dropped_attachments":2,"is_error":true,"error":"e"})");
}

}  // namespace protocol_test
