#include "halyn/inference/tool_service/tool_service.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <atomic>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine_world.hpp"
#include "fake_embedding_model.hpp"
#include "gguf_fixtures.hpp"
#include "halyn/inference/backend/local_gguf/gguf_backends.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/engine/runtime.hpp"
#include "halyn/http/client.hpp"
#include "halyn/inference/ostrel_credential/rejection.hpp"
#include "halyn/inference/remote/http_client.hpp"
#include "halyn/testing/fake_http.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "engine/engine_services.hpp"
#include "remote_test_support.hpp"
#include "registry_rows.hpp"

namespace tool_service_test {

namespace json = halyn_core::json;
using halyn_inference::tool_service::EmbeddingSlot;
using halyn_inference::tool_service::InferenceToolService;
using halyn_inference::tool_service::ToolOutcome;

json::Json parse(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Json();
}

struct ToolWorld {
  engine_world::World world;
  std::shared_ptr<halyn_inference::InferenceEngine> engine = world.engine(
      {registry_rows::row("acme/chat", "Chat", registry_rows::kRemote)});
  // Names a row no registry has, so any load attempt fails loudly.
  EmbeddingSlot embedding{.model = "nobody/no-embedding-model"};

  ToolOutcome run(std::string name, std::string_view parameters) {
    return halyn_core::block_on(
        halyn_inference::tool_service::execute_tool(engine, embedding, std::move(name), parse(parameters)));
  }
};

struct FailureCase {
  std::string tool;
  std::string parameters;
  std::string text;
};

TEST(ToolService, FailuresAreThePlainInferenceFailureWithTheirText) {
  const std::vector<FailureCase> cases = {
      {"infer", R"({"model":"m"})", "inference failed: bad params: missing field `prompt`"},
      {"embed", R"({"texts":"a"})", "inference failed: bad params: invalid type: string \"a\", expected a sequence"},
      {"classify", R"({"text":"t"})", "inference failed: bad params: missing field `labels`"},
      {"synthesize", R"({"text":"hi","ref_text":"a","reference_text":"b"})",
       "inference failed: bad params: duplicate field `reference_text`"},
      {"transcribe", R"({"audio_path":"/tmp/a.wav"})",
       "inference failed: transcribe: no speech-to-text backend is available on this platform"},
      {"synthesize", R"({"text":"hi"})",
       "inference failed: synthesize: no text-to-speech backend is available on this platform"},
      {"paint", R"({})", "inference failed: unknown inference tool `paint`"},
      {"classify", R"({"text":"t","labels":["Yes","yes!"],"model":"nope"})",
       "classify: invalid labels: "},
      {"classify", R"({"text":"t","labels":["a","b"],"model":"nope"})", "model not found: nope"},
  };
  ToolWorld tools;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.parameters);
    auto answer = tools.run(c.tool, c.parameters);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().display().starts_with(c.text)) << answer.error().display();
  }
}

TEST(ToolService, EmbedWithoutTextsLoadsNothing) {
  ToolWorld tools;
  auto answer = tools.run("embed", R"({"texts":[]})");
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ(*answer, parse(R"({"embeddings":[]})"));
  auto slot = tools.embedding.backend.try_read();
  ASSERT_TRUE(slot);
  EXPECT_EQ(**slot, nullptr);
}

TEST(ToolService, EmbedUsesTheLoadedModelInInputOrder) {
  struct Case {
    std::string parameters;
    std::vector<std::string> inputs;
  };
  const std::vector<Case> cases = {
      {R"({"texts":["ab","c"]})", {"ab", "c"}},
      {R"({"texts":["ab"],"is_query":true})", {"Instruct: Retrieve relevant memory facts\nQuery: ab"}},
      {R"({"texts":["ab"],"is_query":true,"instruction":"Find"})", {"Instruct: Find\nQuery: ab"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parameters);
    ToolWorld tools;
    auto model = std::make_shared<inference_tests::FakeEmbeddingModel>();
    *halyn_core::block_on(tools.embedding.backend.write()) = model;
    auto answer = tools.run("embed", c.parameters);
    ASSERT_TRUE(answer) << answer.error().display();
    EXPECT_EQ(model->inputs, c.inputs);
    ASSERT_EQ((*answer)["embeddings"].size(), c.inputs.size());
    // The fake's vector is the one length of its input.
    for (std::size_t i = 0; i < c.inputs.size(); ++i)
      EXPECT_EQ((*answer)["embeddings"][i], parse(fmt::format("[{}]", c.inputs[i].size())));
  }
}

TEST(ToolService, EmbedReportsAModelThatCannotBeMadePresent) {
  ToolWorld tools;
  auto answer = tools.run("embed", R"({"texts":["a"]})");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().display(), "model not found: nobody/no-embedding-model");
}

TEST(ToolService, AFailedClassificationLeavesNothingPending) {
  ToolWorld tools;
  auto answer = tools.run("classify", R"({"text":"t","labels":["a","b"],"model":"acme/chat"})");
  ASSERT_FALSE(answer);
  auto tracker = tools.engine->services().outcomes->try_read();
  ASSERT_TRUE(tracker);
  EXPECT_TRUE((*tracker)->pending().empty());
}

TEST(ToolService, InferAnswerCarriesUsageAndModel) {
  halyn_inference::InferenceResult result;
  result.text = "hello";
  result.model_used = "acme/chat";
  result.latency_ms = 12;
  result.usage = halyn_inference::protocol::ApiUsage{.input_tokens = 7, .output_tokens = 3};
  EXPECT_EQ(halyn_inference::tool_service::infer_answer(result),
            parse(R"({"latency_ms":12,"model_used":"acme/chat","text":"hello","tool_calls":[],)"
                  R"("usage":{"completion_tokens":3,"prompt_tokens":7}})"));
  result.usage.reset();
  EXPECT_EQ(halyn_inference::tool_service::infer_answer(result)["usage"],
            parse(R"({"completion_tokens":0,"prompt_tokens":0})"));
}

TEST(ToolService, TheServiceAnswersTheSeamsFailureWithTheSameText) {
  engine_world::World world;
  InferenceToolService service(world.engine({}));
  auto answer = halyn_core::block_on(service.execute_tool("infer", parse(R"({"model":"m"})")));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, halyn_engine::executor::InferenceErrc::failed);
  EXPECT_EQ(answer.error().display(), "inference failed: bad params: missing field `prompt`");
}

// An engine whose generations answer `reply` and keep each request they see.
struct ClassifyWorld {
  engine_world::World world;
  std::string reply;
  std::vector<halyn_inference::tasks::generate::GenerateRequest> seen;
  std::shared_ptr<halyn_inference::InferenceEngine> engine;

  ClassifyWorld(std::string answer, std::vector<halyn_inference::schema::ModelSchema> rows,
                halyn_inference::LaneDefaults pins = {})
      : reply(std::move(answer)) {
    world.install_local("Qwen3-1.7B");
    engine = world.engine(std::move(rows), [this, pins](halyn_inference::InferenceEngineBuilder& b) {
      b.lane_defaults(pins);
      b.generate_inner([this](halyn_inference::InferenceEngine&, halyn_inference::tasks::generate::GenerateRequest request,
                              const auto&, const auto&, const auto&)
                           -> boost::asio::awaitable<halyn_inference::GenerateOutcome> {
        seen.push_back(request);
        halyn_inference::InferenceResult result;
        result.text = reply;
        co_return result;
      });
    });
  }

  halyn_core::Result<std::vector<halyn_inference::tasks::classify::ClassifyResult>, halyn_inference::InferenceError>
  run(std::string_view parameters) {
    auto request = json::read_value<halyn_inference::tasks::classify::ClassifyRequest>(parse(parameters));
    EXPECT_TRUE(request);
    return halyn_core::block_on(halyn_inference::tool_service::classify(*engine, *request));
  }
};

std::vector<halyn_inference::schema::ModelSchema> classify_rows() {
  return {registry_rows::row("acme/chat", "Chat", registry_rows::kRemote),
          registry_rows::row("acme/other", "Other", registry_rows::kRemote),
          registry_rows::row("qwen/qwen3-0.6b", "Qwen3-0.6B", registry_rows::kLocal, R"("size_mb":10)"),
          registry_rows::row("qwen/qwen3-1.7b", "Qwen3-1.7B", registry_rows::kLocal, R"("size_mb":10)")};
}

TEST(ToolServiceClassify, AChatModelsReplyIsScoredOverTheLabels) {
  ClassifyWorld chat("2", classify_rows());
  auto results = chat.run(R"({"text":"it rains","labels":["sun","rain","snow"],"model":"acme/chat"})");
  ASSERT_TRUE(results) << results.error().display();
  EXPECT_EQ(json::to_value(*results),
            parse(R"([{"label":"sun","score":0.0},{"label":"rain","score":1.0},{"label":"snow","score":0.0}])"));
  ASSERT_EQ(chat.seen.size(), 1u);
  const auto& request = chat.seen[0];
  EXPECT_EQ(request.model, "acme/chat");
  EXPECT_EQ(request.params.temperature, 0.0);
  EXPECT_EQ(request.params.thinking, halyn_inference::tasks::generate::ThinkingMode::off);
  EXPECT_TRUE(request.params.strict_model);
  EXPECT_NE(request.prompt.find("1. sun\n2. rain\n3. snow"), std::string::npos) << request.prompt;
}

TEST(ToolServiceClassify, AReplyNamingNoLabelFailsAndIsNotLeftPending) {
  ClassifyWorld chat("maybe", classify_rows());
  auto results = chat.run(R"({"text":"t","labels":["sun","rain"],"model":"acme/chat"})");
  ASSERT_FALSE(results);
  EXPECT_EQ(results.error().display(), "classify: the model's reply \"maybe\" names none of the labels");
  auto tracker = chat.engine->services().outcomes->try_read();
  ASSERT_TRUE(tracker);
  EXPECT_TRUE((*tracker)->pending().empty());
}

TEST(ToolServiceClassify, WithoutAModelTheLaneDefaultThenTheSmallTaskRouterChooses) {
  struct Case {
    std::string name;
    halyn_inference::LaneDefaults pins;
    std::string model;
  };
  const std::vector<Case> cases = {
      {"lane default", {{.model = "Other", .lane = halyn_inference::InferenceLane::classify}}, "acme/other"},
      {"chat lane only", {{.model = "Other", .lane = halyn_inference::InferenceLane::chat}}, "qwen/qwen3-1.7b"},
      {"unknown pin", {{.model = "gone", .lane = halyn_inference::InferenceLane::classify}}, "qwen/qwen3-1.7b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClassifyWorld chat("1", classify_rows(), c.pins);
    auto results = chat.run(R"({"text":"t","labels":["sun","rain"]})");
    ASSERT_TRUE(results) << results.error().display();
    ASSERT_EQ(chat.seen.size(), 1u);
    EXPECT_EQ(chat.seen[0].model, c.model);
  }
}

halyn_ir::Action action_of(std::string_view text) {
  auto value = parse(text);
  value["type"] = "tool_call";
  auto action = json::read_value<halyn_ir::Action>(value);
  EXPECT_TRUE(action) << text;
  return action ? *action : halyn_ir::Action{};
}

// The maker's decision service on the scripted server, reached through the
// engine's own remote backend with a stand-in sign-in that renews to a
// second token.
struct DecisionWorld {
  halyn_testing::FakeHttp& server = halyn_testing::FakeHttp::fresh();
  engine_world::World world;
  std::shared_ptr<remote_test_support::StandInSources> sources = std::make_shared<remote_test_support::StandInSources>();
  std::shared_ptr<halyn_inference::InferenceEngine> engine;
  std::string token = std::string("first-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();

  DecisionWorld() {
    halyn_inference::ostrel_credential::clear_credential_rejected();
    auto source = remote_test_support::proprietary("ostrel", remote_test_support::pkce(), server.https_url());
    source.protocol.wire = halyn_inference::schema::ProprietaryWire::tarvic;
    source.protocol.chat_path = "/api/v1/orgs/{orgId}/tarvic/decide";
    auto row = remote_test_support::row_of("ostrel/tarvic", "ostrel", std::move(source));
    row.name = "tarvic-1";
    engine = world.engine({row});
    halyn_http::HttpClientOptions options;
    halyn_inference::remote::remote_backend_settings(options);
    options.ca_bundle = server.ca_bundle();
    engine->services().remote_backend = std::make_shared<halyn_inference::remote::RemoteBackend>(
        remote_test_support::backend_over(sources, {}, halyn_http::HttpClient::build(std::move(options)).value()));
    sources->maker = std::optional(remote_test_support::credential(server.https_url(), token));
    sources->renewal = halyn_auth::credential_read::CredentialReadCompletion(
        halyn_auth::credential_read::Resolved{remote_test_support::credential(server.https_url(), token + "-renewed")});
  }
  ~DecisionWorld() { halyn_inference::ostrel_credential::clear_credential_rejected(); }

  halyn_core::Result<std::vector<halyn_inference::tasks::classify::ClassifyResult>, halyn_inference::InferenceError>
  run(std::string_view parameters) {
    auto request = json::read_value<halyn_inference::tasks::classify::ClassifyRequest>(parse(parameters));
    EXPECT_TRUE(request);
    return halyn_core::block_on(halyn_inference::tool_service::classify(*engine, *request));
  }

  std::vector<json::Json> decisions() const {
    std::vector<json::Json> out;
    for (const json::Json& request : server.requests()) {
      if (request["method"] == "POST") out.push_back(request);
    }
    return out;
  }
};

std::optional<std::string> header_of(const json::Json& request, std::string_view name) {
  for (const json::Json& header : request["headers"]) {
    std::string seen = header[0].get<std::string>();
    for (char& c : seen) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (seen == name) return header[1].get<std::string>();
  }
  return std::nullopt;
}

TEST(ToolServiceClassify, ARejectedDecisionRequestIsRepeatedOnceWithTheRenewedTokenAndTheSameKey) {
  DecisionWorld decision;
  decision.server.script(parse(R"({
    "GET /api/v1/organizations/me": {"json": {"organizationId": "org-1"}},
    "GET /connect/session": {"json": {"account": {"email": "me@example.com"}}},
    "POST /api/v1/orgs/org-1/tarvic/decide": [
      {"status": 401, "body": "expired"},
      {"json": {"answers": {"label": {"choice": "rain", "probabilities": {"sun": 0.3, "rain": 0.6, "snow": 0.1}}}}}
    ]})"));
  auto results = decision.run(R"({"text":"it rains","labels":["sun","rain","snow"],"model":"ostrel/tarvic"})");
  ASSERT_TRUE(results) << results.error().display();
  ASSERT_FALSE(results->empty());
  EXPECT_EQ((*results)[0].label, "rain");
  const auto posts = decision.decisions();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(header_of(posts[0], "authorization"), "Bearer " + decision.token);
  EXPECT_EQ(header_of(posts[1], "authorization"), "Bearer " + decision.token + "-renewed");
  EXPECT_EQ(posts[0]["body"], posts[1]["body"]);
  const auto key = header_of(posts[0], "idempotency-key");
  ASSERT_TRUE(key);
  EXPECT_EQ(header_of(posts[1], "idempotency-key"), key);
  EXPECT_EQ(key->size(), 32u) << *key;
  EXPECT_EQ(key->find_first_not_of("0123456789abcdef"), std::string::npos) << *key;
}

TEST(ToolService, ARuntimeGivenTheServiceAnswersInferenceActionsThroughIt) {
  engine_world::World world;
  auto engine = world.engine({});
  auto embedding = std::make_shared<EmbeddingSlot>();
  auto model = std::make_shared<inference_tests::FakeEmbeddingModel>();
  *halyn_core::block_on(embedding->backend.write()) = model;

  halyn_engine::executor::Runtime runtime;
  runtime.set_inference(std::make_shared<InferenceToolService>(engine, embedding));
  for (const auto* name : {"embed", "infer"}) halyn_core::block_on(runtime.register_tool(name));
  halyn_ir::ActionProposal proposal;
  proposal.id = "p1";
  proposal.source = "test";
  proposal.actions = {
      action_of(R"({"id":"e","tool":"embed","parameters":{"texts":["abc"]}})"),
      action_of(R"({"id":"bad","tool":"infer","parameters":{"model":"m"}})"),
  };
  const auto result = halyn_core::block_on(runtime.execute(proposal));

  EmbeddingSlot direct;
  *halyn_core::block_on(direct.backend.write()) = model;
  const auto expected_embed = halyn_core::block_on(
      halyn_inference::tool_service::execute_tool(engine, direct, "embed", parse(R"({"texts":["abc"]})")));
  ASSERT_TRUE(expected_embed);
  ASSERT_EQ(result.results.size(), 2u);
  for (const auto& action : result.results) {
    SCOPED_TRACE(action.action_id);
    if (action.action_id == "e") {
      EXPECT_EQ(action.status, halyn_ir::ActionStatus::succeeded);
      EXPECT_EQ(action.output, *expected_embed);
    } else {
      EXPECT_EQ(action.status, halyn_ir::ActionStatus::failed);
      EXPECT_EQ(action.error, "inference failed: bad params: missing field `prompt`");
    }
  }
}

// A chat-completions provider on the scripted server, reached through the
// engine's own remote client, answering `reply` with fixed usage.
struct ProviderWorld {
  halyn_testing::FakeHttp& server = halyn_testing::FakeHttp::fresh();
  halyn_testing::ScopedEnv key{"TOOL_SERVICE_KEY", "sk-test"};
  engine_world::World world;
  std::shared_ptr<halyn_inference::InferenceEngine> engine;
  EmbeddingSlot embedding{.model = "nobody/no-embedding-model"};

  explicit ProviderWorld(std::string reply) {
    server.script(json::Json{
        {"POST /v1/chat/completions",
         {{"json",
           {{"choices", json::Json::array({{{"finish_reason", "stop"},
                                             {"message", {{"content", std::move(reply)}, {"role", "assistant"}}}}})},
            {"usage", {{"completion_tokens", 2}, {"prompt_tokens", 9}, {"total_tokens", 11}}}}}}}});
    const std::string source = fmt::format(
        R"({{"type":"remote_api","endpoint":"{}","api_key_env":"TOOL_SERVICE_KEY","protocol":"open_ai_compat"}})",
        server.http_url());
    engine = world.engine({registry_rows::row("acme/chat", "chat-x", source)});
    engine->services().remote_executor = nullptr;
    engine->services().remote_backend = nullptr;
  }

  ToolOutcome run(std::string name, std::string_view parameters) {
    return halyn_core::block_on(
        halyn_inference::tool_service::execute_tool(engine, embedding, std::move(name), parse(parameters)));
  }

  std::vector<json::Json> chat_requests() const {
    std::vector<json::Json> out;
    for (const json::Json& request : server.requests()) {
      if (request["method"] == "POST") out.push_back(request);
    }
    return out;
  }
};

TEST(ToolServiceProvider, InferAnswersWithTheProvidersTextUsageAndModel) {
  ProviderWorld provider("hello there");
  auto answer = provider.run("infer", R"({"prompt":"say hello","model":"acme/chat"})");
  ASSERT_TRUE(answer) << answer.error().display();
  ASSERT_TRUE(answer->contains("latency_ms"));
  EXPECT_TRUE((*answer)["latency_ms"].is_number_unsigned()) << answer->dump();
  answer->erase("latency_ms");
  EXPECT_EQ(*answer, parse(R"({"model_used":"chat-x","text":"hello there","tool_calls":[],)"
                           R"("usage":{"completion_tokens":2,"prompt_tokens":9}})"));
  ASSERT_EQ(provider.chat_requests().size(), 1u);
}

TEST(ToolServiceProvider, ClassifyScoresTheLabelTheChatRowNames) {
  ProviderWorld provider("2");
  auto answer = provider.run("classify", R"({"text":"it rains","labels":["sun","rain","snow"],"model":"acme/chat"})");
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ(*answer, parse(R"({"classifications":[{"label":"sun","score":0.0},{"label":"rain","score":1.0},)"
                           R"({"label":"snow","score":0.0}]})"));
  ASSERT_EQ(provider.chat_requests().size(), 1u);
}

// A generated embedding model already present as the directory of the
// configured local row, with the hub moved onto the scripted server.
struct LocalEmbeddingWorld {
  halyn_testing::FakeHttp& hub = halyn_testing::FakeHttp::fresh();
  halyn_testing::ScopedEnv endpoint{"HF_ENDPOINT", hub.http_url()};
  engine_world::World world;
  std::filesystem::path source = gguf_fixtures::fixtures().model(
      "tool-service-embed", {{"type", "q8_0"},
                             {"layers", 2},
                             {"tokenizer", {{"template", "<|endoftext|>"}, {"merges_as_text", true}}}});
  std::shared_ptr<halyn_inference::InferenceEngine> engine;
  EmbeddingSlot embedding{.model = "acme/embed"};

  LocalEmbeddingWorld() {
    const auto dir = world.models_dir() / "embed-x";
    std::filesystem::create_directories(dir);
    for (const char* file : {"model.gguf", "tokenizer.json"}) std::filesystem::copy_file(source / file, dir / file);
    engine = world.engine({registry_rows::row(
        "acme/embed", "embed-x",
        R"({"type":"local","hf_repo":"acme/embed","hf_filename":"model.gguf","tokenizer_repo":"acme/embed"})",
        R"("capabilities":["embed"],"size_mb":1)")});
  }

  ToolOutcome run(std::string_view parameters) {
    return halyn_core::block_on(
        halyn_inference::tool_service::execute_tool(engine, embedding, "embed", parse(parameters)));
  }

  // The reference's unit vector for `text`.
  std::vector<float> reference(const std::string& text) const {
    auto text_side = halyn_inference::backend::local_gguf::GgufTextBackend::load(source, {}, {.threads = 1});
    EXPECT_TRUE(text_side);
    if (!text_side) return {};
    auto ids = (*text_side)->encode(text);
    EXPECT_TRUE(ids);
    if (!ids) return {};
    json::Json ref = gguf_fixtures::run_json_script("ref_forward.py",
                                                    {source.string(), json::write(json::Json{{"embed", *ids}})});
    return gguf_fixtures::floats(ref["embedding"]);
  }
};

TEST(ToolServiceLocalEmbedding, VectorsAreTheReferencesInInputOrderWithoutAHubRequest) {
  LocalEmbeddingWorld local;
  auto answer = local.run(R"({"texts":["what is the capital of France?","x"]})");
  ASSERT_TRUE(answer) << answer.error().display();
  const json::Json& vectors = (*answer)["embeddings"];
  ASSERT_EQ(vectors.size(), 2u);
  EXPECT_LE(gguf_fixtures::max_difference(gguf_fixtures::floats(vectors[0]),
                                          local.reference("what is the capital of France?")),
            1e-4f);
  EXPECT_LE(gguf_fixtures::max_difference(gguf_fixtures::floats(vectors[1]), local.reference("x")), 1e-4f);
  EXPECT_TRUE(local.hub.requests().empty()) << json::write(local.hub.requests());
}

TEST(ToolService, TwoConcurrentFirstEmbedsLoadTheModelOnce) {
  engine_world::World world;
  world.install_local("embed-x");
  auto engine = world.engine({registry_rows::row("acme/embed", "embed-x", registry_rows::kLocal,
                                                 R"("capabilities":["embed"],"size_mb":1)")});
  auto embedding = std::make_shared<EmbeddingSlot>();
  embedding->model = "acme/embed";
  std::atomic<int> loads = 0;
  std::promise<void> opened;
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  embedding->load = [&](const std::filesystem::path&)
      -> halyn_core::Result<std::shared_ptr<halyn_inference::backend::EmbeddingBackend>, halyn_inference::InferenceError> {
    if (loads.fetch_add(1) == 0) {
      opened.set_value();
      gate.wait();
    }
    return std::make_shared<inference_tests::FakeEmbeddingModel>();
  };
  InferenceToolService first(engine, embedding);
  InferenceToolService second(engine, embedding);
  const auto call = [](InferenceToolService& service) {
    return halyn_core::block_on(service.execute_tool("embed", parse(R"({"texts":["abc"]})")));
  };
  decltype(call(first)) first_answer, second_answer;
  std::thread one([&] { first_answer = call(first); });
  // The first load is under way before the second call starts.
  opened.get_future().wait();
  std::thread two([&] { second_answer = call(second); });
  release.set_value();
  one.join();
  two.join();
  ASSERT_TRUE(first_answer) << first_answer.error().display();
  ASSERT_TRUE(second_answer) << second_answer.error().display();
  EXPECT_EQ(*first_answer, parse(R"({"embeddings":[[3]]})"));
  EXPECT_EQ(*second_answer, *first_answer);
  EXPECT_EQ(loads.load(), 1);
}

}  // namespace tool_service_test
