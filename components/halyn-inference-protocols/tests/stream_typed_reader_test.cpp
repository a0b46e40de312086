// The stream readers look an event's members up in place. Beside them here
// stands a reader over a parsed value, written the plain way: every fixture
// stream, however it is cut, and every malformed chunk gives the same events
// and the same folded reply through both.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <array>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "halyn/core/json.hpp"
#include "halyn/core/json_access.hpp"
#include "halyn/core/text.hpp"
#include "halyn/inference/protocol/handler.hpp"
#include "halyn/inference/stream/accumulator.hpp"
#include "halyn/inference/stream/provider_stream.hpp"
#include "halyn/inference/stream/sse_decoder.hpp"
#include "provider_emulator.hpp"
#include "stream_event_printing.hpp"

namespace stream_typed_reader_test {

using halyn_core::json::Json;
using halyn_inference::schema::ApiProtocol;
using namespace halyn_inference::stream;  // NOLINT(google-build-using-namespace)
namespace json = halyn_core::json;
using json::count;
using json::member;
using json::member_path;
using json::non_empty_string;
using json::string_of;

// ---- The reference: each event parsed to a value and read from it.

std::optional<std::string> optional_text(const Json* value) {
  auto text = string_of(value);
  if (!text) return std::nullopt;
  return std::string(*text);
}

void usage_of(StreamEvents& out, std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
  out.emplace_back(event::Usage{a, b, c, d});
}

void chat_chunk(const Json& root, StreamEvents& out) {
  const Json* choice = json::first_element(member(root, "choices"));
  if (auto reason = non_empty_string(member(choice, "finish_reason"))) out.emplace_back(event::StopReason{std::string(*reason)});
  const Json* delta = member(choice, "delta");
  if (auto text = non_empty_string(member(delta, "content"))) out.emplace_back(event::TextDelta{std::string(*text)});
  const Json* calls = member(delta, "tool_calls");
  if (json::is_non_empty_array(calls)) {
    for (const Json& entry : *calls) {
      std::size_t index = count(member(entry, "index"));
      const Json* function = member(entry, "function");
      if (function == nullptr) continue;
      if (auto name = string_of(member(function, "name"))) {
        out.emplace_back(event::ToolCallStart{std::string(*name), optional_text(member(entry, "id")), index});
      }
      if (auto arguments = non_empty_string(member(function, "arguments"))) {
        out.emplace_back(event::ToolCallDelta{index, std::string(*arguments)});
      }
    }
  }
  if (const Json* usage = member(root, "usage")) {
    std::uint64_t prompt = count(member(usage, "prompt_tokens"));
    std::uint64_t completion = count(member(usage, "completion_tokens"));
    std::uint64_t cached = std::min(count(member_path(usage, {"prompt_tokens_details", "cached_tokens"})), prompt);
    if (prompt != 0 || completion != 0) usage_of(out, prompt - cached, completion, cached, 0);
  }
}

std::optional<std::string_view> error_field(const Json& root, std::string_view key) {
  const Json* value = member_path(root, {"error", key});
  if (value == nullptr) value = member_path(root, {"response", "error", key});
  auto text = string_of(value);
  if (!text || halyn_core::trim_whitespace(*text).empty()) return std::nullopt;
  return halyn_core::trim_whitespace(*text);
}

void responses_event(std::string_view type, const Json& root, StreamEvents& out) {
  if (type == "response.output_text.delta") {
    if (auto text = non_empty_string(member(root, "delta"))) out.emplace_back(event::TextDelta{std::string(*text)});
  } else if (type == "response.function_call_arguments.delta") {
    if (auto text = string_of(member(root, "delta"))) {
      out.emplace_back(event::ToolCallDelta{count(member(root, "output_index")), std::string(*text)});
    }
  } else if (type == "response.function_call_arguments.done") {
    if (auto text = string_of(member(root, "arguments"))) {
      out.emplace_back(event::ToolCallArguments{count(member(root, "output_index")), std::string(*text), true});
    }
  } else if (type == "response.output_item.added" || type == "response.output_item.done") {
    const Json* item = member(root, "item");
    if (item == nullptr) return;
    const bool done = type == "response.output_item.done";
    auto item_type = string_of(member(item, "type"));
    if (item_type == "function_call") {
      std::size_t index = count(member(root, "output_index"));
      if (!done) {
        if (auto name = non_empty_string(member(item, "name"))) {
          const Json* call_id = member(item, "call_id");
          out.emplace_back(event::ToolCallStart{std::string(*name),
                                                optional_text(call_id ? call_id : member(item, "id")), index});
        }
      }
      if (auto arguments = non_empty_string(member(item, "arguments"))) {
        out.emplace_back(event::ToolCallArguments{index, std::string(*arguments), done});
      }
    } else if (done && item_type == "reasoning") {
      out.emplace_back(event::ProviderOutputItem{*item});
    }
  } else if (type == "response.completed" || type == "response.incomplete") {
    const Json* response = member(root, "response");
    if (response == nullptr) return;
    if (const Json* usage = member(response, "usage")) {
      std::uint64_t input = count(member(usage, "input_tokens"));
      std::uint64_t cached = std::min(count(member_path(usage, {"input_tokens_details", "cached_tokens"})), input);
      usage_of(out, input - cached, count(member(usage, "output_tokens")), cached, 0);
    }
    if (type == "response.completed") {
      out.emplace_back(event::Completed{});
    } else {
      std::string reason(string_of(member_path(response, {"incomplete_details", "reason"})).value_or("incomplete"));
      out.emplace_back(event::StopReason{reason});
      out.emplace_back(event::Error{"managed inference incomplete: " + reason});
    }
  } else if (type == "error" || type == "response.failed") {
    std::string message(error_field(root, "message").value_or("managed inference failed"));
    auto kind = error_field(root, "type");
    auto code = error_field(root, "code");
    if (kind || code) {
      message += " (";
      if (kind) message.append("type=").append(*kind);
      if (kind && code) message += ", ";
      if (code) message.append("code=").append(*code);
      message += ")";
    }
    out.emplace_back(event::Error{std::move(message)});
  }
}

void messages_event(std::string_view type, const Json& root, StreamEvents& out) {
  if (type == "content_block_start") {
    const Json* block = member(root, "content_block");
    auto name = string_of(member(block, "name"));
    if (string_of(member(block, "type")) != "tool_use" || !name) return;
    out.emplace_back(event::ToolCallStart{std::string(*name), optional_text(member(block, "id")),
                                          count(member(root, "index"))});
  } else if (type == "content_block_delta") {
    const Json* delta = member(root, "delta");
    auto kind = string_of(member(delta, "type"));
    if (kind == "text_delta") {
      if (auto text = string_of(member(delta, "text"))) out.emplace_back(event::TextDelta{std::string(*text)});
    } else if (kind == "input_json_delta") {
      if (auto partial = string_of(member(delta, "partial_json"))) {
        out.emplace_back(event::ToolCallDelta{count(member(root, "index")), std::string(*partial)});
      }
    }
  } else if (type == "message_start") {
    const Json* usage = member_path(root, {"message", "usage"});
    if (usage == nullptr) return;
    std::array<std::uint64_t, 4> n{count(member(usage, "input_tokens")), count(member(usage, "output_tokens")),
                                   count(member(usage, "cache_read_input_tokens")),
                                   count(member(usage, "cache_creation_input_tokens"))};
    if (n[0] != 0 || n[1] != 0 || n[2] != 0 || n[3] != 0) usage_of(out, n[0], n[1], n[2], n[3]);
  } else if (type == "message_delta") {
    if (auto reason = non_empty_string(member_path(root, {"delta", "stop_reason"}))) {
      out.emplace_back(event::StopReason{std::string(*reason)});
    }
    if (const Json* usage = member(root, "usage")) {
      std::uint64_t input = count(member(usage, "input_tokens"));
      std::uint64_t output = count(member(usage, "output_tokens"));
      if (input != 0 || output != 0) usage_of(out, input, output, 0, 0);
    }
  }
}

void gemini_chunk(const Json& root, StreamEvents& out) {
  const Json* candidate = json::first_element(member(root, "candidates"));
  const Json* parts = member_path(candidate, {"content", "parts"});
  if (json::is_non_empty_array(parts)) {
    std::size_t position = 0;
    for (const Json& part : *parts) {
      if (auto text = non_empty_string(member(part, "text"))) out.emplace_back(event::TextDelta{std::string(*text)});
      const Json* call = member(part, "functionCall");
      if (auto name = non_empty_string(member(call, "name"))) {
        out.emplace_back(event::ToolCallStart{std::string(*name), std::nullopt, position});
        const Json* args = member(call, "args");
        out.emplace_back(event::ToolCallDelta{position, args ? json::write(*args) : std::string("{}")});
      }
      ++position;
    }
  }
  if (const Json* usage = member(root, "usageMetadata")) {
    usage_of(out, count(member(usage, "promptTokenCount")), count(member(usage, "candidatesTokenCount")), 0, 0);
  }
  if (auto reason = string_of(member(candidate, "finishReason"))) out.emplace_back(event::StopReason{std::string(*reason)});
}

void open_router_error(const Json& error, StreamEvents& out) {
  const Json* code_value = member(error, "code");
  std::uint64_t code = 0;
  if (auto number = json::count_if_any(code_value)) {
    code = *number;
  } else if (auto text = string_of(code_value)) {
    std::string_view digits = *text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
      auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
      if (failure != std::errc{}) code = 0;
    }
  }
  if (code == 401 || code == 402 || code == 403) out.emplace_back(event::AccountFailure{true});
  out.emplace_back(event::Error{std::string(
      code == 401 || code == 403 ? "OpenRouter key rejected \u2014 re-add it with `halyn keys set openrouter`"
      : code == 402              ? "OpenRouter account is out of credits"
      : code == 404              ? "OpenRouter model is no longer available"
                                 : "OpenRouter generation failed during streaming")});
}

StreamEvents reference_events(ApiProtocol protocol, std::string_view name, std::string_view data) {
  StreamEvents out;
  const bool chat = protocol == ApiProtocol::open_ai_compat || protocol == ApiProtocol::azure_open_ai ||
                    protocol == ApiProtocol::open_router;
  if (chat && data == "[DONE]") return out;
  auto root = json::parse(data);
  if (!root) return out;
  switch (protocol) {
    case ApiProtocol::open_router:
      if (const Json* error = member(*root, "error")) {
        open_router_error(*error, out);
        return out;
      }
      chat_chunk(*root, out);
      return out;
    case ApiProtocol::open_ai_responses: responses_event(name, *root, out); return out;
    case ApiProtocol::anthropic: messages_event(name, *root, out); return out;
    case ApiProtocol::google:
    case ApiProtocol::vertex_ai: gemini_chunk(*root, out); return out;
    default: chat_chunk(*root, out); return out;
  }
}

// ---- Streams, cut and folded.

struct Folded {
  std::vector<StreamEvents> events;  // per server-sent event
  AccumulatedReplyWithItems reply;
  std::size_t notices = 0;
};

using Chunks = std::vector<std::string>;

// The reference fold: what ProviderStream does with the reference events.
Folded reference_fold(ApiProtocol protocol, const Chunks& chunks) {
  Folded folded;
  SseDecoder decoder;
  StreamAccumulator accumulator;
  std::optional<std::size_t> highest;
  const bool rebase = protocol == ApiProtocol::google || protocol == ApiProtocol::vertex_ai;
  for (const std::string& chunk : chunks) {
    decoder.feed(chunk, [&](std::string_view name, std::string_view data) {
      StreamEvents events = reference_events(protocol, name, data);
      folded.events.push_back(events);
      const std::size_t base = highest ? *highest + 1 : 0;
      for (StreamEvent& event : events) {
        std::size_t* index = nullptr;
        if (auto* start = std::get_if<event::ToolCallStart>(&event)) index = &start->index;
        if (auto* delta = std::get_if<event::ToolCallDelta>(&event)) index = &delta->index;
        if (auto* whole = std::get_if<event::ToolCallArguments>(&event)) index = &whole->index;
        if (rebase && index != nullptr) {
          *index += base;
          highest = std::max(highest.value_or(0), *index);
        }
        if (std::holds_alternative<event::Error>(event) || std::holds_alternative<event::AccountFailure>(event) ||
            std::holds_alternative<event::Completed>(event)) {
          ++folded.notices;
        } else {
          accumulator.push(event);
        }
      }
    });
  }
  folded.reply = std::move(accumulator).finish_with_provider_output_items();
  return folded;
}

Folded typed_fold(ApiProtocol protocol, const Chunks& chunks) {
  Folded folded;
  const auto& handler = halyn_inference::protocol::handler_for(protocol);
  SseDecoder decoder;
  for (const std::string& chunk : chunks) {
    decoder.feed(chunk, [&](std::string_view name, std::string_view data) {
      folded.events.push_back(handler.parse_stream_event(name, data));
    });
  }
  ProviderStream stream(protocol);
  for (const std::string& chunk : chunks) stream.feed(chunk);
  folded.notices = stream.notices().size();
  folded.reply = std::move(stream).finish();
  return folded;
}

Chunks cut_every(std::string_view text, std::size_t size) {
  Chunks out;
  for (std::size_t at = 0; at < text.size(); at += size) out.emplace_back(text.substr(at, size));
  return out;
}

Chunks cut_randomly(std::string_view text, unsigned seed) {
  std::mt19937 random(seed);
  Chunks out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t size = std::uniform_int_distribution<std::size_t>(1, 40)(random);
    out.emplace_back(text.substr(at, size));
    at += size;
  }
  return out;
}

// LF line ends as CR LF, cut right after every CR.
Chunks crlf_split(std::string_view text) {
  Chunks out(1);
  for (char c : text) {
    if (c == '\n' && (out.back().empty() || out.back().back() != '\r')) {
      out.back().push_back('\r');
      out.emplace_back();
    }
    out.back().push_back(c);
    if (c == '\r') out.emplace_back();
  }
  return out;
}

void expect_same(ApiProtocol protocol, std::string_view stream, std::string_view label) {
  const std::vector<std::pair<std::string, Chunks>> cuts = {
      {"whole", {std::string(stream)}}, {"1 byte", cut_every(stream, 1)},  {"random 1", cut_randomly(stream, 1)},
      {"random 2", cut_randomly(stream, 2)}, {"CR LF split", crlf_split(stream)},
  };
  const Folded expected = reference_fold(protocol, {std::string(stream)});
  for (const auto& [cut, chunks] : cuts) {
    SCOPED_TRACE(std::string(label) + ", " + cut);
    const Folded reference = reference_fold(protocol, chunks);
    const Folded typed = typed_fold(protocol, chunks);
    EXPECT_EQ(typed.events, reference.events);
    EXPECT_EQ(typed.reply, reference.reply);
    EXPECT_EQ(typed.notices, reference.notices);
    EXPECT_EQ(typed.reply, expected.reply);
  }
}

TEST(TypedStreamReaders, EveryFixtureStreamReadsAsThroughAValueHoweverItIsCut) {
  const struct {
    ApiProtocol protocol;
    std::string_view directory;
    std::vector<std::string_view> fixtures;
  } cases[] = {
      {ApiProtocol::open_ai_compat, "openai", {"text.sse", "tools.sse"}},
      {ApiProtocol::azure_open_ai, "azure-openai", {"text.sse"}},
      {ApiProtocol::open_router, "openrouter", {"text.sse", "key_rejected.sse", "out_of_credits.sse", "upstream_failed.sse"}},
      {ApiProtocol::open_ai_responses, "openai-responses", {"text.sse", "tools.sse"}},
      {ApiProtocol::anthropic, "anthropic", {"text.sse", "tools.sse"}},
      {ApiProtocol::google, "google-gemini", {"text.sse", "tools.sse"}},
      {ApiProtocol::vertex_ai, "google-gemini", {"text.sse", "tools.sse"}},
  };
  for (const auto& c : cases) {
    for (std::string_view name : c.fixtures) {
      const std::string stream = inference_tests::ProviderEmulator::fixture(c.directory, name);
      ASSERT_FALSE(stream.empty()) << c.directory << "/" << name;
      expect_same(c.protocol, stream, std::string(c.directory) + "/" + std::string(name));
    }
  }
}

StreamEvent text(std::string t) { return event::TextDelta{std::move(t)}; }
StreamEvent start(std::string name, std::optional<std::string> id, std::size_t index) {
  return event::ToolCallStart{std::move(name), std::move(id), index};
}
StreamEvent delta(std::size_t index, std::string arguments) { return event::ToolCallDelta{index, std::move(arguments)}; }
StreamEvent usage(std::uint64_t in, std::uint64_t out) { return event::Usage{in, out, 0, 0}; }
StreamEvent failure(std::string message) { return event::Error{std::move(message)}; }

TEST(TypedStreamReaders, MalformedChunksGiveTheEventsOfToday) {
  const struct {
    std::string_view name;
    ApiProtocol protocol;
    std::string_view event_name;
    std::string_view data;
    StreamEvents events;
  } cases[] = {
      {"chat: content of the wrong type", ApiProtocol::open_ai_compat, "", R"({"choices":[{"delta":{"content":5}}]})", {}},
      {"chat: a truncated object", ApiProtocol::open_ai_compat, "", R"({"choices":[{"delta":{"content":"a")", {}},
      {"chat: trailing bytes", ApiProtocol::open_ai_compat, "", R"({"choices":[]} x)", {}},
      {"chat: an index past 2^64-1 counts as 0", ApiProtocol::open_ai_compat, "",
       R"({"choices":[{"delta":{"tool_calls":[{"index":18446744073709551616,"function":{"name":"f"}}]}}]})",
       {start("f", std::nullopt, 0)}},
      {"chat: a negative or fractional index counts as 0", ApiProtocol::open_ai_compat, "",
       R"({"choices":[{"delta":{"tool_calls":[{"index":-1,"function":{"name":"f"}},{"index":2.0,"function":{"name":"g"}}]}}]})",
       {start("f", std::nullopt, 0), start("g", std::nullopt, 0)}},
      {"chat: a key given twice is its last", ApiProtocol::open_ai_compat, "",
       R"({"choices":[{"delta":{"content":"a","content":"b"}}],"choices":[{"delta":{"content":"c"}}]})", {text("c")}},
      {"chat: escapes decoded", ApiProtocol::open_ai_compat, "", R"({"choices":[{"delta":{"content":"\u00e9\n\"x"}}]})",
       {text("\xC3\xA9\n\"x")}},
      {"chat: a number the tape leaves to the careful reader", ApiProtocol::open_ai_compat, "",
       R"({"choices":[{"delta":{"content":"x"}}],"usage":{"prompt_tokens":2,"completion_tokens":1,"z":1e-400}})",
       {text("x"), usage(2, 1)}},
      {"chat: not an object", ApiProtocol::open_ai_compat, "", R"(["choices"])", {}},
      {"chat: tool calls not an array", ApiProtocol::azure_open_ai, "", R"({"choices":[{"delta":{"tool_calls":{"index":0}}}]})",
       {}},
      {"responses: a delta of the wrong type", ApiProtocol::open_ai_responses, "response.output_text.delta",
       R"({"delta":["a"]})", {}},
      {"responses: a truncated object", ApiProtocol::open_ai_responses, "response.output_text.delta", R"({"delta":"a)", {}},
      {"responses: an unknown event", ApiProtocol::open_ai_responses, "response.created", R"({"delta":"a"})", {}},
      {"responses: an error code that is a number", ApiProtocol::open_ai_responses, "error",
       R"({"error":{"message":" no ","code":7,"type":"server"}})", {failure("no (type=server)")}},
      {"responses: an error without message", ApiProtocol::open_ai_responses, "response.failed", R"({"response":{}})",
       {failure("managed inference failed")}},
      {"messages: text of the wrong type", ApiProtocol::anthropic, "content_block_delta",
       R"({"delta":{"type":"text_delta","text":{"a":1}}})", {}},
      {"messages: an index past 2^64-1", ApiProtocol::anthropic, "content_block_delta",
       R"({"index":99999999999999999999,"delta":{"type":"input_json_delta","partial_json":"{"}})", {delta(0, "{")}},
      {"messages: an unknown event", ApiProtocol::anthropic, "ping", R"({"type":"ping"})", {}},
      {"messages: a truncated object", ApiProtocol::anthropic, "message_start", R"({"message":{"usage":{"input_tokens":1)",
       {}},
      {"gemini: parts not an array", ApiProtocol::google, "", R"({"candidates":[{"content":{"parts":{"text":"a"}}}]})", {}},
      {"gemini: arguments written as a value", ApiProtocol::google, "",
       R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"f","args":{"b":[1,2.5],"a":{"y":"\u00e9","x":null},"b":true}}}]}}]})",
       {start("f", std::nullopt, 0), delta(0, R"({"a":{"x":null,"y":"é"},"b":true})")}},
      {"gemini: a count of the wrong type", ApiProtocol::vertex_ai, "",
       R"({"usageMetadata":{"promptTokenCount":"3","candidatesTokenCount":4}})", {usage(0, 4)}},
      {"openrouter: a null error", ApiProtocol::open_router, "", R"({"error":null,"choices":[]})",
       {failure("OpenRouter generation failed during streaming")}},
      {"openrouter: a code written as text", ApiProtocol::open_router, "", R"({"error":{"code":"+402"}})",
       {event::AccountFailure{true}, failure("OpenRouter account is out of credits")}},
      {"openrouter: a truncated object", ApiProtocol::open_router, "", R"({"error":{"code":401)", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StreamEvents typed = halyn_inference::protocol::handler_for(c.protocol).parse_stream_event(c.event_name, c.data);
    EXPECT_EQ(typed, c.events);
    EXPECT_EQ(typed, reference_events(c.protocol, c.event_name, c.data));
  }
}

}  // namespace stream_typed_reader_test
