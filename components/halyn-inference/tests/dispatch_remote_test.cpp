// The remote dispatch against a recording executor: the request each row
// and request give, the refusals before anything is sent, and the repairs
// made to the reply.
#include "engine/dispatch_remote.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "halyn/core/log.hpp"
#include "engine/engine_services.hpp"
#include "dispatch_fakes.hpp"
#include "engine_world.hpp"
#include "registry_rows.hpp"
#include "run_awaitable.hpp"

namespace dispatch_remote_test {

namespace json = halyn_core::json;
using halyn_inference::InferenceError;
using halyn_inference::protocol::ApiResponse;
using halyn_inference::schema::ModelSchema;
using halyn_inference::tasks::generate::GenerateRequest;
using Reply = inference_tests::RecordingExecutor::Reply;
namespace dispatch = halyn_inference::dispatch;

std::string source_of(std::string_view protocol) {
  return fmt::format(R"({{"type":"remote_api","endpoint":"https://api.example","api_key_env":"EXAMPLE_KEY",)"
                     R"("protocol":"{}"}})",
                     protocol);
}

ModelSchema remote_row(std::string_view protocol = "open_ai_compat", std::string_view extra = "") {
  return registry_rows::row("p/m", "m", source_of(protocol), extra);
}

ApiResponse reply_of(std::string text, std::vector<halyn_inference_types::ToolCall> calls = {},
                     std::optional<halyn_inference::protocol::ApiUsage> usage = std::nullopt) {
  ApiResponse reply;
  reply.text = std::move(text);
  reply.tool_calls = std::move(calls);
  reply.usage = usage;
  return reply;
}

GenerateRequest prompt(std::string text) {
  GenerateRequest request;
  request.prompt = std::move(text);
  return request;
}

struct RemoteWorld {
  explicit RemoteWorld(Reply reply = reply_of("the answer"))
      : executor(std::make_shared<inference_tests::RecordingExecutor>(std::move(reply))) {
    engine = world.engine({});
    engine->services().remote_executor = executor;
    halyn_inference::remote::RemoteBackend::Options options;
    options.key_pool = engine->services().key_pool;
    engine->services().remote_backend = std::make_shared<halyn_inference::remote::RemoteBackend>(std::move(options));
  }

  halyn_core::Result<halyn_inference::CandidateOutput, InferenceError> dispatch(const ModelSchema& row,
                                                                                const GenerateRequest& request) {
    const halyn_inference::remote::RetryObserver observer;
    const halyn_inference::CandidateAttempt attempt{row, row.id, row.name, request, "trace", 10, 20, nullptr, observer};
    return inference_tests::run_awaitable(dispatch::dispatch_remote(*engine, attempt, row));
  }

  engine_world::World world;
  std::shared_ptr<inference_tests::RecordingExecutor> executor;
  std::shared_ptr<halyn_inference::InferenceEngine> engine;
};

TEST(RemoteDispatch, TheRequestTakesItsFieldsFromTheRowAndTheWorkingRequest) {
  GenerateRequest plain = prompt("hi");
  plain.params.temperature = 0.3;
  GenerateRequest tuned = plain;
  tuned.params.budget_tokens = 2048;
  tuned.params.max_tokens = 900;
  tuned.params.cache_ttl = halyn_inference::tasks::generate::CacheTtl::one_hour;
  tuned.params.tool_choice = "auto";
  tuned.params.parallel_tool_calls = false;
  tuned.cache_control = true;
  tuned.context = "be brief";
  tuned.context_stable_prefix = "be";
  struct Case {
    const char* name;
    ModelSchema row;
    GenerateRequest request;
    double temperature;
    std::uint64_t thinking_budget;
    std::uint64_t max_tokens;
    bool long_ttl;
    bool caching;
    std::optional<std::string> prefix;
    std::optional<std::string> tool_choice;
    std::optional<bool> parallel;
  };
  const Case cases[] = {
      {"no temperature among the row's params", remote_row(), plain, -1.0, 0, 4096, false, false, std::nullopt,
       std::nullopt, std::nullopt},
      {"temperature supported", remote_row("open_ai_compat", R"("supported_params":["temperature"])"), plain, 0.3, 0,
       4096, false, false, std::nullopt, std::nullopt, std::nullopt},
      {"every optional field set", remote_row("open_ai_compat", R"("supported_params":["temperature"])"), tuned, 0.3,
       2048, 900, true, true, "be", "auto", false},
  };
  for (const Case& c : cases) {
    RemoteWorld w;
    auto output = w.dispatch(c.row, c.request);
    ASSERT_TRUE(output) << c.name << ": " << output.error().message;
    ASSERT_EQ(w.executor->requests().size(), 1u) << c.name;
    const auto sent = w.executor->requests()[0];
    EXPECT_EQ(sent.model, "m") << c.name;
    EXPECT_EQ(sent.temperature, c.temperature) << c.name;
    EXPECT_EQ(sent.thinking_budget, c.thinking_budget) << c.name;
    EXPECT_EQ(sent.max_tokens, c.max_tokens) << c.name;
    EXPECT_FALSE(sent.stream) << c.name;
    EXPECT_EQ(sent.long_cache_ttl, c.long_ttl) << c.name;
    EXPECT_EQ(sent.prompt_caching, c.caching) << c.name;
    EXPECT_EQ(sent.system_cache_prefix, c.prefix) << c.name;
    EXPECT_EQ(sent.tool_choice, c.tool_choice) << c.name;
    EXPECT_EQ(sent.parallel_tool_calls, c.parallel) << c.name;
    EXPECT_FALSE(sent.tools) << c.name;
    EXPECT_EQ(output->text, "the answer") << c.name;
  }
}

TEST(RemoteDispatch, MediaTheProtocolCannotCarryIsRefusedBeforeAnythingIsSent) {
  const auto with_blocks = [](std::vector<halyn_inference_types::ContentBlock> blocks) {
    GenerateRequest request = prompt("look");
    request.images = std::move(blocks);
    return request;
  };
  const halyn_inference_types::ContentBlock audio = halyn_inference_types::content_block::AudioUrl{"https://a.example/a.wav", std::nullopt};
  const halyn_inference_types::ContentBlock video =
      halyn_inference_types::content_block::VideoUrl{"https://a.example/v.mp4", std::nullopt, std::nullopt};
  struct Case {
    const char* name;
    std::string protocol;
    GenerateRequest request;
    std::optional<std::string> mode;
  };
  const Case cases[] = {
      {"audio to anthropic", "anthropic", with_blocks({audio}), "audio-content-block"},
      {"video and audio to chat completions", "open_ai_compat", with_blocks({audio, video}), "video-content-block"},
      {"both to google", "google", with_blocks({audio, video}), std::nullopt},
  };
  for (const Case& c : cases) {
    RemoteWorld w;
    auto output = w.dispatch(remote_row(c.protocol), c.request);
    if (!c.mode) {
      EXPECT_TRUE(output) << c.name << ": " << output.error().message;
      continue;
    }
    ASSERT_FALSE(output) << c.name;
    EXPECT_EQ(output.error().kind, halyn_inference::InferenceErrc::mode_not_implemented) << c.name;
    EXPECT_EQ(output.error().mode, *c.mode) << c.name;
    EXPECT_TRUE(w.executor->requests().empty()) << c.name;
  }
}

TEST(RemoteDispatch, ARowWithoutAContextLengthSendsThePromptWhole) {
  RemoteWorld w;
  const std::string long_prompt(64 * 1024, 'x');
  ASSERT_TRUE(w.dispatch(remote_row("open_ai_compat", R"("context_length":0)"), prompt(long_prompt)));
  ASSERT_EQ(w.executor->requests().size(), 1u);
  EXPECT_NE(json::write(json::Json(w.executor->requests()[0].messages)).find(long_prompt), std::string::npos);
}

halyn_inference_types::ToolCall done_call(std::optional<json::Json> result) {
  halyn_inference_types::ToolCall call;
  call.name = "done";
  if (result) call.arguments["result"] = *result;
  return call;
}

TEST(DoneResultRepair, AShortResultBecomesTheReplysText) {
  const std::string text_200(200, 't');
  struct Case {
    const char* name;
    std::string text;
    std::optional<json::Json> result;
    json::Json repaired;
  };
  const Case cases[] = {
      {"2-byte result, 200-byte text", text_200, json::Json("ok"), json::Json(text_200)},
      {"60-byte result stays", text_200, json::Json(std::string(60, 'r')), json::Json(std::string(60, 'r'))},
      {"49-byte result is short", text_200, json::Json(std::string(49, 'r')), json::Json(text_200)},
      {"missing result is added", "found it", std::nullopt, json::Json("found it")},
      {"a result that is not text counts as empty", "found it", json::Json(3), json::Json("found it")},
      {"not longer than the result", "ok", json::Json("fine"), json::Json("fine")},
  };
  for (const Case& c : cases) {
    std::vector<halyn_inference_types::ToolCall> calls{done_call(c.result)};
    dispatch::repair_done_results(calls, c.text);
    EXPECT_TRUE(json::exactly_equal(calls[0].arguments["result"], c.repaired)) << c.name;
  }
  std::vector<halyn_inference_types::ToolCall> empty_text{done_call(std::nullopt)};
  dispatch::repair_done_results(empty_text, "");
  EXPECT_FALSE(empty_text[0].arguments.contains("result"));
}

TEST(RemoteDispatch, TheReplysDoneCallIsRepairedOnItsWayOut) {
  RemoteWorld w(reply_of(std::string(200, 't'), {done_call(json::Json("ok"))}));
  auto output = w.dispatch(remote_row(), prompt("hi"));
  ASSERT_TRUE(output);
  ASSERT_EQ(output->tool_calls.size(), 1u);
  EXPECT_EQ(output->tool_calls[0].arguments["result"], json::Json(std::string(200, 't')));
}

TEST(RemoteDispatch, AskedCachingThatCachedNothingIsNoted) {
  constexpr std::string_view kNote =
      "prompt caching requested but nothing was cached (read=0, write=0) — prompt likely below the model's minimum "
      "cacheable length, or the cached prefix changed between requests";
  halyn_inference::protocol::ApiUsage nothing_cached;
  nothing_cached.input_tokens = 1200;
  halyn_inference::protocol::ApiUsage cached = nothing_cached;
  cached.cache_read_tokens = 1000;
  struct Case {
    const char* name;
    std::optional<halyn_inference::protocol::ApiUsage> usage;
    bool noted;
  };
  const Case cases[] = {{"zero counters", nothing_cached, true}, {"no usage", std::nullopt, false},
                        {"a cache read", cached, false}};
  for (const Case& c : cases) {
    RemoteWorld w(reply_of("hi", {}, c.usage));
    GenerateRequest request = prompt("hi");
    request.cache_control = true;
    halyn_core::log::ScopedCapture capture;
    ASSERT_TRUE(w.dispatch(remote_row(), request)) << c.name;
    const auto notes = capture.sink().find("halyn_inference::remote", kNote);
    ASSERT_EQ(notes.size(), c.noted ? 1u : 0u) << c.name;
    if (c.noted) {
      EXPECT_EQ(*notes[0].field("model"), json::Json("m"));
      EXPECT_EQ(*notes[0].field("prompt_tokens"), json::Json(1200));
    }
  }
}

}  // namespace dispatch_remote_test
