#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "halyn/core/log.hpp"
#include "halyn/inference/catalog_identity/catalog_identity.hpp"
#include "engine/pipeline.hpp"
#include "routing_rows.hpp"

namespace pipeline_chain_test {

using halyn_core::log::Level;
using halyn_core::log::ScopedCapture;
using halyn_inference::InferenceErrc;
using halyn_inference::InferenceError;
using halyn_inference::adaptive_router::TaskComplexity;
using halyn_inference::registry::UnifiedRegistry;
using halyn_inference::schema::GenerateParam;
using halyn_inference::schema::ModelCapability;
using halyn_inference::schema::ModelSchema;
using halyn_inference::schema::ModelSource;
using halyn_inference::tasks::generate::GenerateRequest;
using routing_rows::Row;
namespace detail = halyn_inference::detail;

constexpr std::string_view kTarget = "halyn_inference";

UnifiedRegistry registry_of(std::vector<ModelSchema> rows) { return UnifiedRegistry({}, {}, std::move(rows)); }

std::vector<std::string> as_list(const std::deque<std::string>& queue) { return {queue.begin(), queue.end()}; }

// Remaining candidates of two providers and a gateway namespace.
UnifiedRegistry two_providers() {
  return registry_of({Row("p0").provider("p"), Row("p1").provider("p"), Row("p2").provider("p"),
                      Row("q1").provider("q"), Row("a").provider("p"), Row("b").provider("q"),
                      Row("gw/x").provider("gw"), Row("gw/y").provider("gw"), Row("other/z").provider("o")});
}

struct ChainRuleCase {
  std::string name;
  InferenceError error;
  bool was_primary;
  std::string failed;
  std::deque<std::string> queue;
  std::vector<std::string> expected;
  std::string event;  // the INFO logged, empty for none
};

TEST(ChainRules, ReorderOrCutTheRemainingQueue) {
  const auto registry = two_providers();
  const std::string kGateway =
      "gateway has no upstream for this namespace; dropping its remaining candidates instead of replaying the same "
      "rejection";
  const std::string kEnd =
      "content refused for this request; ending the fallback chain rather than answering with a different model";
  const std::string kDemote =
      "account-level rejection; deferring this provider's remaining candidates to the end of the chain";
  const std::string kPromote = "transient provider error on primary; promoting cross-provider fallback";
  const std::vector<ChainRuleCase> cases = {
      {"gateway namespace dropped", InferenceError::gateway_no_upstream("gw", "gw/", 404, "none"), false, "gw/w",
       {"gw/x", "other/z", "gw/y"}, {"other/z"}, kGateway},
      {"gateway without matches", InferenceError::gateway_no_upstream("gw", "zz/", 404, "none"), false, "zz/w",
       {"gw/x", "other/z"}, {"gw/x", "other/z"}, ""},
      {"account rejection defers the provider", InferenceError::account_rejected("p", 401, "no"), false, "p0",
       {"p1", "q1", "p2"}, {"q1", "p1", "p2"}, kDemote},
      {"503 on the primary promotes the other provider",
       InferenceError::inference_failed("API returned 503: busy"), true, "p0", {"a", "b"}, {"b", "a"}, kPromote},
      {"503 on a later candidate keeps the order", InferenceError::inference_failed("API returned 503: busy"), false,
       "p0", {"a", "b"}, {"a", "b"}, ""},
      {"400 on the primary keeps the order", InferenceError::inference_failed("API returned 400: bad"), true, "p0",
       {"a", "b"}, {"a", "b"}, ""},
      {"content refused ends the chain", InferenceError::content_refused("openai", "no", std::nullopt, std::nullopt),
       false, "p0", {"a", "b"}, {}, kEnd},
      {"content refused by apple keeps it", InferenceError::content_refused("apple", "no", std::nullopt, std::nullopt),
       false, "p0", {"a", "b"}, {"a", "b"}, ""},
      {"catalog mismatch ends the chain", InferenceError::catalog_precondition("x"), false, "p0", {"a"}, {}, kEnd},
      {"missing workspace ends the chain", InferenceError::no_workspace("ostrel", "x"), false, "p0", {"a"}, {}, kEnd},
      {"an ended chain with nothing left logs nothing", InferenceError::no_workspace("ostrel", "x"), false, "p0", {},
       {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedCapture capture;
    auto queue = c.queue;
    detail::apply_chain_rules(c.error, queue, c.was_primary, registry, c.failed);
    EXPECT_EQ(as_list(queue), c.expected);
    auto events = capture.sink().events();
    if (c.event.empty()) {
      EXPECT_TRUE(events.empty());
    } else {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].target, kTarget);
      EXPECT_EQ(events[0].level, Level::info);
      EXPECT_EQ(events[0].message, c.event);
    }
  }
}

TEST(ChainRules, EventsCarryTheirCounts) {
  const auto registry = two_providers();
  ScopedCapture capture;
  std::deque<std::string> queue = {"gw/x", "gw/y", "other/z"};
  detail::apply_chain_rules(InferenceError::gateway_no_upstream("gw", "gw/", 404, "none"), queue, false, registry,
                            "gw/w");
  auto events = capture.sink().events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(*events[0].field("namespace"), "gw/");
  EXPECT_EQ(*events[0].field("dropped"), 2);
  EXPECT_EQ(*events[0].field("remaining"), 1);
}

TEST(BreakerCharges, ByKindAndStatus) {
  struct Case {
    InferenceError error;
    int charges;
  };
  const std::vector<Case> cases = {
      {InferenceError::inference_failed("API returned 400: bad request"), 2},
      {InferenceError::inference_failed("API returned 404: gone"), 2},
      {InferenceError::inference_failed("API returned 429: slow down"), 1},
      {InferenceError::inference_failed("API returned 500: oops"), 1},
      {InferenceError::transient_remote(503, "busy"), 1},
      {InferenceError::inference_failed("connection reset"), 1},
      {InferenceError::account_rejected("openai", 400, "API returned 400"), 0},
      {InferenceError::classify_labels("x"), 0},
      {InferenceError::catalog_precondition("x"), 0},
      {InferenceError::controlled_termination(), 0},
      {InferenceError::mode_not_implemented("generate", "ollama", "x"), 0},
      {InferenceError::missing_api_keys("openai", "m", {"K"}, "API returned 401"), 0},
      {InferenceError::no_credential("ostrel", "m", "x", halyn_inference::CredentialGap::login_absent()), 0},
      {InferenceError::no_workspace("ostrel", "x"), 0},
      {InferenceError::content_refused("openai", "x", std::nullopt, std::nullopt), 0},
      {InferenceError::gateway_no_upstream("gw", "gw/", 404, "x"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.message);
    EXPECT_EQ(detail::breaker_charges(c.error), c.charges);
  }
}

TEST(ToolGate, SkipsRowsWithoutToolUse) {
  const ModelSchema remote = Row("r");
  const ModelSchema local = Row("l").local();
  const ModelSchema tools = Row("t").capabilities({ModelCapability::generate, ModelCapability::tool_use});
  struct Case {
    std::string name;
    bool has_tools;
    const ModelSchema* row;
    std::optional<std::string> error;
  };
  const std::string kDetail =
      "resolved model does not support structured tool calls; configure a tool-capable model (a remote API model, or "
      "run the vllm-mlx OpenAI-compatible server)";
  const std::vector<Case> cases = {
      {"no tools asked", false, &remote, std::nullopt},
      {"unknown candidate passes", true, nullptr, std::nullopt},
      {"tool-capable row passes", true, &tools, std::nullopt},
      {"remote row", true, &remote, "mode tool_use not implemented on backend remote: " + kDetail},
      {"on-device row", true, &local, "mode tool_use not implemented on backend local: " + kDetail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedCapture capture;
    auto refusal = detail::tool_gate_refusal(c.has_tools, c.row, "cand");
    ASSERT_EQ(refusal.has_value(), c.error.has_value());
    auto warns = capture.sink().find(
        kTarget, "tools requested but resolved model lacks ToolUse capability — skipping candidate");
    EXPECT_EQ(warns.size(), c.error ? 1u : 0u);
    if (!c.error) continue;
    EXPECT_EQ(refusal->kind, InferenceErrc::mode_not_implemented);
    EXPECT_EQ(refusal->message, *c.error);
    EXPECT_EQ(*warns[0].field("model"), "cand");
  }
}

TEST(DoneInstruction, AppendedOnlyWithADoneTool) {
  const std::string kInstruction =
      "\n\nIMPORTANT: When calling the `done` tool, the `result` field MUST contain a DETAILED summary of everything "
      "you found and did. This is the ONLY output the user sees. Do NOT just say 'completed' — include specific "
      "findings, data, and conclusions.";
  using halyn_core::json::Json;
  const Json done_tool = Json::parse(R"({"type":"function","function":{"name":"done"}})");
  const Json other_tool = Json::parse(R"({"type":"function","function":{"name":"search"}})");
  struct Case {
    std::string name;
    std::optional<std::string> context;
    std::optional<std::vector<Json>> tools;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"no tools", "be brief", std::nullopt, "be brief"},
      {"no context, no tools", std::nullopt, std::nullopt, std::nullopt},
      {"other tools", "be brief", std::vector<Json>{other_tool}, "be brief"},
      {"done tool", "be brief", std::vector<Json>{other_tool, done_tool}, "be brief" + kInstruction},
      {"done tool, no context", std::nullopt, std::vector<Json>{done_tool}, kInstruction},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GenerateRequest request;
    request.context = c.context;
    request.tools = c.tools;
    EXPECT_EQ(detail::effective_context(request), c.expected);
  }
}

TEST(ExactModelPin, MarkerForcesStrict) {
  GenerateRequest marked;
  marked.model = std::string(halyn_inference::kExactModelIdMarker) + "org/m";
  EXPECT_EQ(detail::take_exact_model_pin(marked), "org/m");
  EXPECT_EQ(marked.model, "org/m");
  EXPECT_TRUE(marked.params.strict_model);

  GenerateRequest plain;
  plain.model = "org/m";
  EXPECT_EQ(detail::take_exact_model_pin(plain), std::nullopt);
  EXPECT_EQ(plain.model, "org/m");
  EXPECT_FALSE(plain.params.strict_model);
}

TEST(AutomaticThinking, BudgetByIntentAndComplexity) {
  ModelSchema thinking = Row("t");
  thinking.supported_params = {GenerateParam::temperature, GenerateParam::extended_thinking};
  const ModelSchema plain = Row("p");
  halyn_inference::tasks::generate::GenerateParams preset;
  preset.budget_tokens = 1234;
  struct Case {
    std::string name;
    halyn_inference::tasks::generate::GenerateParams params;
    bool code_intent;
    TaskComplexity complexity;
    const ModelSchema* row;
    std::optional<std::uint64_t> budget;
  };
  const std::vector<Case> cases = {
      {"code intent", {}, true, TaskComplexity::simple, &thinking, 24000},
      {"complex prompt", {}, false, TaskComplexity::complex, &thinking, 8000},
      {"simple prompt", {}, false, TaskComplexity::medium, &thinking, std::nullopt},
      {"row without extended thinking", {}, true, TaskComplexity::complex, &plain, std::nullopt},
      {"unknown row", {}, true, TaskComplexity::complex, nullptr, std::nullopt},
      {"budget already set", preset, true, TaskComplexity::complex, &thinking, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::automatic_thinking_budget(c.params, c.code_intent, c.complexity, c.row), c.budget);
  }
}

TEST(LastResort, AppendedToRemoteOnlyChains) {
  const auto registry = registry_of({Row("remote-a"), Row("remote-b"), Row("tiny-local").local()});
  const std::string kAppended = "appended on-device model as last-resort fallback (chain was remote-only)";
  const std::string kStrict =
      "strict_model set — not degrading to on-device; a remote failure will surface as an error";
  struct Case {
    std::string name;
    std::vector<std::string> chain;
    bool strict;
    std::optional<std::string> local;
    std::vector<std::string> expected;
    std::string event;
  };
  const std::vector<Case> cases = {
      {"remote-only chain", {"remote-a", "remote-b"}, false, "tiny-local", {"remote-a", "remote-b", "tiny-local"},
       kAppended},
      {"strict request", {"remote-a", "remote-b"}, true, "tiny-local", {"remote-a", "remote-b"}, kStrict},
      {"chain with an on-device candidate", {"remote-a", "tiny-local"}, false, "tiny-local",
       {"remote-a", "tiny-local"}, ""},
      {"nothing installed", {"remote-a"}, false, std::nullopt, {"remote-a"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedCapture capture;
    auto chain = c.chain;
    auto appended = detail::append_last_resort(chain, registry, c.strict, true, [&] { return c.local; });
    EXPECT_EQ(chain, c.expected);
    EXPECT_EQ(appended.has_value(), c.event == kAppended);
    auto events = capture.sink().events();
    if (c.event.empty()) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, c.event);
    if (c.event == kStrict) {
      EXPECT_EQ(*events[0].field("model"), "remote-a");
    } else {
      EXPECT_EQ(*events[0].field("needs_tools"), true);
    }
  }
}

TEST(ChainPredicates, OstrelRouteAndOnDevice) {
  const auto registry = registry_of({Row("hosted").provider("OSTREL"), Row("remote"), Row("tiny").name("Tiny").local()});
  EXPECT_TRUE(halyn_inference::chain_includes_ostrel_route(registry, {"remote", "hosted"}));
  EXPECT_FALSE(halyn_inference::chain_includes_ostrel_route(registry, {"remote", "ostrel/unknown"}));
  EXPECT_TRUE(halyn_inference::chain_has_on_device(registry, {"remote", "tiny"}));
  EXPECT_FALSE(halyn_inference::chain_has_on_device(registry, {"remote", "unknown"}));
}

TEST(EventRedaction, KeysMaskedAndNothingCut) {
  std::string tail(400, 'x');
  auto text = detail::redacted_error_text("GET https://api.example/v1?key=sk-secret-1 failed: Bearer sk-secret-2 " + tail);
  EXPECT_EQ(text.find("sk-secret"), std::string::npos);
  EXPECT_TRUE(text.ends_with(tail));
}

TEST(WordCount, WhiteSpaceSeparatedWords) {
  EXPECT_EQ(detail::word_count("a  b\nc"), 3u);
  EXPECT_EQ(detail::word_count(""), 0u);
  EXPECT_EQ(detail::word_count("  \t\n"), 0u);
  EXPECT_EQ(detail::word_count("one"), 1u);
}

}  // namespace pipeline_chain_test
