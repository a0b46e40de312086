#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "engine/engine_services.hpp"
#include "engine_world.hpp"
#include "halyn/inference/adaptive_router/task_complexity.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "run_awaitable.hpp"

namespace engine_views_test {

using engine_world::World;
using halyn_inference::InferenceLane;
using halyn_inference::LanePin;
using halyn_inference::tasks::generate::GenerateRequest;
using registry_rows::row;

GenerateRequest asking_for(std::string model) {
  GenerateRequest request;
  request.prompt = "hi";
  request.model = std::move(model);
  return request;
}

// An engine built without a code parser of its own has the outline
// component's: a fenced program with none of the debugging words counts as
// code, and fenced prose does not.
TEST(EngineDefaults, TheRouterReadsFencedBlocksWithTheOutlineParser) {
  using halyn_inference::adaptive_router::TaskComplexity;
  World world;
  auto engine = world.engine({row("org/Model-A", "Model-A", registry_rows::kRemote)});
  const auto& parser = engine->services().router.code_symbol_parser();
  const struct {
    std::string prompt;
    TaskComplexity expected;
  } cases[] = {
      {"Tidy this up:\n```cpp\nclass Counter {\n public:\n  int next() { return ++value_; }\n\n private:\n"
       "  int value_ = 0;\n};\n```\n",
       TaskComplexity::code},
      {"A poem:\n```\nroses are red\nviolets are blue\n```\n", TaskComplexity::simple},
  };
  for (const auto& row : cases) EXPECT_EQ(TaskComplexity::assess(row.prompt, parser), row.expected) << row.prompt;
}

TEST(EngineResolveSchema, ExactIdThenNameIgnoringAsciiCase) {
  World world;
  auto engine = world.engine({row("org/Model-A", "Model-A", registry_rows::kRemote)});
  struct Case {
    std::string text;
    bool resolves;
  };
  for (const Case& c : {Case{"org/Model-A", true}, Case{"model-a", true}, Case{"MODEL-A", true},
                        Case{"org/model-a", false}, Case{"Model-B", false}}) {
    auto found = engine->resolve_schema(c.text);
    EXPECT_EQ(found.has_value(), c.resolves) << c.text;
    if (found) {
      EXPECT_EQ(found->id, "org/Model-A");
    }
  }
}

TEST(EngineModelIsExcluded, TestsTheResolvedRowsIdNotTheName) {
  World world;
  auto registry = world.registry_of({row("id-a", "Alpha", registry_rows::kRemote)});
  struct Case {
    std::set<std::string, std::less<>> excluded;
    std::string model;
    bool answer;
  };
  for (const Case& c : {Case{{}, "id-a", false}, Case{{"Alpha"}, "Alpha", false}, Case{{"id-a"}, "alpha", true},
                        Case{{"ghost"}, "ghost", true}, Case{{"id-a"}, "ghost", false}}) {
    EXPECT_EQ(halyn_inference::model_is_excluded(c.excluded, *registry, c.model), c.answer) << c.model;
  }
}

TEST(EngineRequestShape, MultimodalMessagesAndImageBlocks) {
  using halyn_inference_types::ContentBlock;
  using halyn_inference_types::Message;
  GenerateRequest text_only_multimodal;
  text_only_multimodal.messages = std::vector<Message>{Message::UserMultimodal{{ContentBlock::Text{"look"}}}};
  EXPECT_TRUE(halyn_inference::request_needs_vision(text_only_multimodal));
  EXPECT_FALSE(halyn_inference::request_has_audio(text_only_multimodal));

  GenerateRequest plain;
  plain.messages = std::vector<Message>{Message::User{"hello"}};
  plain.images = std::vector<ContentBlock>{};
  EXPECT_FALSE(halyn_inference::request_needs_vision(plain));

  GenerateRequest media;
  media.images = std::vector<ContentBlock>{ContentBlock::AudioUrl{"https://a.example/x.wav"}};
  media.messages = std::vector<Message>{Message::UserMultimodal{{ContentBlock::VideoPath{"/v.mp4"}}}};
  EXPECT_TRUE(halyn_inference::request_needs_vision(media));
  EXPECT_TRUE(halyn_inference::request_has_audio(media));
  EXPECT_TRUE(halyn_inference::request_has_video(media));
}

TEST(EngineResolvedMaxTokens, OnlyTheDefaultRequestIsWidened) {
  struct Case {
    std::uint64_t requested;
    std::string source;
    std::string extra;
    std::uint64_t expected;
  };
  const std::string kLocal(registry_rows::kLocal);
  const std::string kRemote(registry_rows::kRemote);
  for (const Case& c : {Case{4096, kRemote, R"("context_length":200000)", 32768},
                        Case{4096, kRemote, R"("context_length":8192)", 4096},
                        Case{4096, kRemote, R"("context_length":40000)", 10000},
                        Case{4096, kRemote, R"("context_length":200000,"max_output_tokens":64000)", 64000},
                        Case{4096, kLocal, R"("context_length":200000,"max_output_tokens":64000)", 4096},
                        Case{1000, kRemote, R"("context_length":200000)", 1000}}) {
    EXPECT_EQ(halyn_inference::resolved_max_tokens(c.requested, row("m", "m", c.source, c.extra)), c.expected)
        << c.requested << " " << c.extra;
  }
}

TEST(EngineLocalDecodeTimeout, ReadsAnUnsignedDecimalOrFallsBackTo300) {
  using std::chrono::seconds;
  struct Case {
    std::optional<std::string> value;
    std::optional<seconds> expected;
  };
  for (const Case& c : {Case{std::nullopt, seconds(300)}, Case{" 45 ", seconds(45)}, Case{"+45", seconds(45)},
                        Case{"-5", seconds(300)}, Case{"abc", seconds(300)}, Case{"+", seconds(300)},
                        Case{"", seconds(300)}, Case{"45s", seconds(300)}, Case{"+-5", seconds(300)},
                        Case{"99999999999999999999", seconds(300)}, Case{"0", std::nullopt}}) {
    halyn_testing::ScopedEnv env("HALYN_LOCAL_DECODE_TIMEOUT_SECS", c.value);
    EXPECT_EQ(halyn_inference::local_decode_timeout(), c.expected) << c.value.value_or("<unset>");
  }
}

TEST(EngineFirstInstalledLocalModel, SmallestReadyRowThatFitsTheFreeMemory) {
  struct Case {
    std::optional<std::uint64_t> free_mb;
    std::optional<std::string> expected;
  };
  for (const Case& c : {Case{5000, "small"}, Case{7000, "small"}, Case{2000, std::nullopt},
                        Case{std::nullopt, "small"}}) {
    World world;
    world.memory = engine_world::FixedFreeMemory(c.free_mb);
    world.install_local("big");
    world.install_local("small");
    auto engine = world.engine({row("big", "big", registry_rows::kLocal, R"("cost":{"size_mb":4000})"),
                                row("small", "small", registry_rows::kLocal, R"("cost":{"size_mb":1000})"),
                                row("absent", "absent", registry_rows::kLocal, R"("cost":{"size_mb":10})")});
    EXPECT_EQ(engine->first_installed_local_model(false), c.expected) << c.free_mb.value_or(0);
  }
}

TEST(EngineFirstInstalledLocalModel, SkipsDisabledAndToolLessRowsWhenToolsAreNeeded) {
  World world;
  world.memory = engine_world::FixedFreeMemory(100000);
  world.disabled = {"off"};
  for (const char* name : {"off", "plain", "tools"}) world.install_local(name);
  auto engine =
      world.engine({row("off", "off", registry_rows::kLocal, R"("capabilities":["generate","tool_use"])"),
                    row("plain", "plain", registry_rows::kLocal, R"("cost":{"size_mb":1})"),
                    row("tools", "tools", registry_rows::kLocal,
                        R"("capabilities":["generate","tool_use"],"cost":{"size_mb":2})")});
  EXPECT_EQ(engine->first_installed_local_model(false), "plain");
  EXPECT_EQ(engine->first_installed_local_model(true), "tools");
}

TEST(EngineLanePins, WorkspacePinFirstThenTheGlobalOne) {
  World world;
  auto engine = world.engine({}, [](halyn_inference::InferenceEngineBuilder& b) {
    b.lane_defaults({LanePin{"code-global", std::nullopt, InferenceLane::code},
                     LanePin{"code-ws", std::string("ws"), InferenceLane::code},
                     LanePin{"chat-global", std::nullopt, InferenceLane::chat}});
  });
  EXPECT_EQ(engine->lane_default(std::string_view("ws"), InferenceLane::code), "code-ws");
  EXPECT_EQ(engine->lane_default(std::string_view("other"), InferenceLane::code), "code-global");
  EXPECT_EQ(engine->lane_default(std::nullopt, InferenceLane::chat), "chat-global");
  EXPECT_EQ(engine->lane_default(std::nullopt, InferenceLane::classify), std::nullopt);
}

TEST(EngineLanePins, APinHoldsOnlyWhileItsRowIsUsable) {
  struct Case {
    std::string pinned;
    bool holds;
  };
  for (const Case& c : {Case{"remote", true}, Case{"REMOTE-NAME", true}, Case{"resting", false},
                        Case{"apple", false}, Case{"unknown", false}}) {
    World world;
    auto registry = world.registry_of({row("remote", "remote-name", registry_rows::kRemote, R"("tags":[])"),
                                       row("resting", "resting", registry_rows::kRemote),
                                       row("apple", "apple", engine_world::kApple)});
    auto rows = *registry;
    rows.schemas.at("remote").available = true;
    rows.schemas.at("apple").available = true;
    auto engine = world.engine({}, [&](halyn_inference::InferenceEngineBuilder& b) {
      b.lane_defaults({LanePin{c.pinned, std::nullopt, InferenceLane::chat}});
    });
    GenerateRequest request;
    request.intent = halyn_inference::intent::IntentHint{};
    request.intent->task = halyn_inference::intent::TaskHint::reasoning;
    auto pin = engine->lane_pin_for(request, rows);
    EXPECT_EQ(pin.has_value(), c.holds) << c.pinned;
    if (pin) {
      EXPECT_EQ(*pin, c.pinned);
    }
    request.intent->task.reset();
    EXPECT_EQ(engine->lane_pin_for(request, rows), std::nullopt);
  }
}

TEST(EngineTarvicRefusal, PlainAndMarkedIdsAreRefusedAlike) {
  World world;
  auto engine = world.engine({row("ostrel/tarvic-1", "Tarvic", engine_world::kTarvic),
                              row("plain", "plain", registry_rows::kRemote)});
  const std::string marked = std::string(halyn_inference::kExactModelIdMarker) + "ostrel/tarvic-1";
  for (const std::string& model : {std::string("ostrel/tarvic-1"), std::string("tarvic"), marked}) {
    auto refusal = engine->refuse_tarvic_generate(asking_for(model));
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->kind, halyn_inference::InferenceErrc::mode_not_implemented);
    EXPECT_EQ(refusal->message,
              "mode generate not implemented on backend ostrel-tarvic: a Tarvic model returns typed decisions, not "
              "text; use classify");
  }
  EXPECT_FALSE(engine->refuse_tarvic_generate(asking_for("plain")));
  EXPECT_FALSE(engine->refuse_tarvic_generate(asking_for("ghost")));
  EXPECT_FALSE(engine->refuse_tarvic_generate(GenerateRequest{}));
}

TEST(EngineRegistryCopies, DisabledLocalRowsAreRemovedFromEveryCopy) {
  World world;
  world.disabled = {"gone-local", "remote"};
  auto engine = world.engine({row("gone-local", "gone-local", registry_rows::kLocal),
                              row("kept-local", "kept-local", registry_rows::kLocal),
                              row("remote", "remote", registry_rows::kRemote)});
  auto copy = engine->catalog_registry_snapshot();
  EXPECT_EQ(copy.get("gone-local"), nullptr);
  EXPECT_NE(copy.get("kept-local"), nullptr);
  EXPECT_NE(copy.get("remote"), nullptr) << "only local sources answer to enablement";
  EXPECT_NE(engine->current_registry()->get("gone-local"), nullptr) << "the shared registry is untouched";
}

TEST(EngineRegistryCopies, AContextCredentialFailureComesBesideTheCopy) {
  World world;
  world.credentials->context_failure =
      halyn_core::make_error(halyn_auth::context::ContextCredentialErrc::signed_out);
  auto engine = world.engine({row("remote", "remote", registry_rows::kRemote)});
  halyn_context::WorkContext context{"https://ctx.example", "acct", std::string("org")};

  auto failed = inference_tests::run_awaitable(engine->work_context_routing_snapshot(context, std::nullopt));
  ASSERT_TRUE(failed.failure.has_value());
  EXPECT_EQ(failed.failure->message,
            "Work-context credentials unavailable: this context's account is no longer signed in");
  EXPECT_EQ(failed.failure->detail, "this context's account is no longer signed in");
  EXPECT_NE(failed.registry.get("remote"), nullptr);

  auto named = inference_tests::run_awaitable(engine->work_context_routing_snapshot(context, std::string("remote")));
  EXPECT_FALSE(named.failure.has_value()) << "a named model resolves no credential";
}

TEST(EngineRenderForLocalBackend, ConversationsBecomeOnePrompt) {
  using halyn_inference_types::Message;
  GenerateRequest bare;
  bare.prompt = "as is";
  EXPECT_EQ(halyn_inference::render_for_local_backend(bare).prompt, "as is");

  GenerateRequest conversation;
  conversation.prompt = "ignored";
  conversation.messages = std::vector<Message>{Message::User{"hello there"}};
  auto rendered = halyn_inference::render_for_local_backend(conversation);
  EXPECT_EQ(rendered.prompt, halyn_inference::tasks::generate::render_chat_prompt(conversation));
  EXPECT_FALSE(rendered.messages.has_value());
  EXPECT_FALSE(rendered.tools.has_value());
}

}  // namespace engine_views_test
