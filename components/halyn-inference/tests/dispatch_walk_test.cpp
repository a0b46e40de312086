// The default candidate dispatch inside the walk: a managed vllm-mlx row
// that cannot be made ready is recorded without a warning or a breaker
// charge; a ready one is served over HTTP
// with its row rewritten to the server.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "halyn/core/log.hpp"
#include "halyn/inference/remote/time_scale.hpp"
#include "halyn/testing/fake_http.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "engine/engine_services.hpp"
#include "dispatch_fakes.hpp"
#include "engine_world.hpp"
#include "routing_rows.hpp"
#include "run_awaitable.hpp"

namespace dispatch_walk_test {

using halyn_inference::InferenceError;
using halyn_inference::schema::ModelSchema;
using halyn_inference::schema::ModelSource;
using halyn_inference::tasks::generate::GenerateRequest;
using routing_rows::Row;

ModelSchema managed_row() {
  return Row("vllm-mlx/m").name("m").source(ModelSource::ManagedVllmMlx{"mlx-community/m", std::nullopt}).ready();
}

struct WalkWorld {
  explicit WalkWorld(std::vector<ModelSchema> rows) {
    engine = base.engine(std::move(rows), [&](halyn_inference::InferenceEngineBuilder& builder) {
      builder.breaker_policy(100, 60).local_admission(admission);
    });
    engine->services().local_model_files = files;
    engine->services().vllm_pool = pool;
    engine->services().remote_executor = executor;
    halyn_inference::remote::RemoteBackend::Options options;
    options.key_pool = engine->services().key_pool;
    engine->services().remote_backend = std::make_shared<halyn_inference::remote::RemoteBackend>(std::move(options));
  }

  halyn_inference::GenerateOutcome generate(GenerateRequest request) {
    auto snapshot = engine->catalog_snapshot();
    EXPECT_TRUE(snapshot.has_value());
    return inference_tests::run_awaitable(engine->with_pinned_registry(
        halyn_inference::detail::generate_pass(*engine, std::move(request), *snapshot, ignore_exclusion, ignore_retry)));
  }

  std::uint32_t breaker_failures(std::string_view id) const {
    auto& breakers = *engine->services().router.circuit_breakers();
    std::lock_guard lock(breakers.lock);
    return breakers.registry.get_or_create(id).failures;
  }

  engine_world::World base{.memory = engine_world::FixedFreeMemory{1u << 20}};
  halyn_testing::ScopedEnv key{"KEY", "sk-test"};
  std::shared_ptr<inference_tests::RecordingAdmission> admission = std::make_shared<inference_tests::RecordingAdmission>();
  std::shared_ptr<inference_tests::RecordingModelFiles> files =
      std::make_shared<inference_tests::RecordingModelFiles>(base.models_dir(), 1024);
  std::shared_ptr<inference_tests::RecordingPool> pool =
      std::make_shared<inference_tests::RecordingPool>(admission, "http://127.0.0.1:8123");
  std::shared_ptr<inference_tests::RecordingExecutor> executor = std::make_shared<inference_tests::RecordingExecutor>(
      [] {
        halyn_inference::protocol::ApiResponse reply;
        reply.text = "served";
        return reply;
      }());
  std::shared_ptr<halyn_inference::InferenceEngine> engine;
  halyn_inference::adaptive_router::ExclusionObserver ignore_exclusion = [](auto) {};
  halyn_inference::remote::RetryObserver ignore_retry = [](const auto&) {};
};

GenerateRequest named_managed() {
  GenerateRequest request;
  request.prompt = "hello";
  request.model = "vllm-mlx/m";
  return request;
}

TEST(DispatchInTheWalk, AManagedServerThatCannotBeMadeReadyIsRecordedQuietly) {
  WalkWorld w({managed_row()});
  w.pool->fail_reap(InferenceError::inference_failed(
      "supervised vllm-mlx leader exited; process-group teardown is pending for vllm-mlx/m"));
  halyn_core::log::ScopedCapture capture;
  // A named on-device model has no fallback: the call ends with the
  // failure as the walk recorded it.
  auto outcome = w.generate(named_managed());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message,
            "inference failed: supervised vllm-mlx leader exited; process-group teardown is pending for vllm-mlx/m");
  EXPECT_TRUE(w.executor->requests().empty());
  EXPECT_EQ(w.breaker_failures("vllm-mlx/m"), 0u);
  EXPECT_TRUE(capture.sink().find("halyn_inference", "model failed, trying next fallback immediately").empty());
}

TEST(DispatchInTheWalk, AReadyManagedServerIsServedOverHttpAsItsLiveRow) {
  WalkWorld w({managed_row()});
  auto outcome = w.generate(named_managed());
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->text, "served");
  ASSERT_EQ(w.executor->requests().size(), 1u);
  // A vllm-mlx source is served under the directory the server was given.
  EXPECT_EQ(w.executor->requests()[0].model, (w.base.models_dir() / "m").string());
  EXPECT_EQ(w.admission->count("publish_as vllm-mlx:vllm-mlx/m"), 1u);
}

}  // namespace dispatch_walk_test

namespace dispatch_walk_test {

// Two providers on the scripted HTTP server: chat completions that keeps
// answering 503, then Anthropic Messages.
TEST(DispatchInTheWalk, AProviderThatKeepsFailingGivesWayToTheNext) {
  halyn_testing::FakeHttp& server = halyn_testing::FakeHttp::fresh();
  const halyn_core::json::Json unavailable = {{"status", 503}, {"json", {{"error", {{"message", "overloaded"}}}}}};
  server.script(halyn_core::json::Json{
      {"POST /a/v1/chat/completions", unavailable},
      {"POST /b/v1/messages",
       {{"json",
         {{"content", halyn_core::json::Json::array({{{"type", "text"}, {"text", "from the second"}}})},
          {"stop_reason", "end_turn"},
          {"usage", {{"input_tokens", 5}, {"output_tokens", 3}}}}}}}});
  ModelSchema first = Row("a/m").name("first").latency(10);
  first.source = ModelSource::RemoteApi{server.http_url() + "/a", "KEY", {}, std::nullopt,
                                        halyn_inference::schema::ApiProtocol::open_ai_compat};
  ModelSchema second = Row("b/m").name("second").provider("anthropic").latency(5000);
  second.source = ModelSource::RemoteApi{server.http_url() + "/b", "KEY", {}, std::nullopt,
                                         halyn_inference::schema::ApiProtocol::anthropic};
  WalkWorld w({first, second});
  // The remote client itself, over a backend the dispatch builds.
  w.engine->services().remote_executor = nullptr;
  w.engine->services().remote_backend = nullptr;
  halyn_inference::remote::ScopedTimeScale fast(1000);
  GenerateRequest request;
  request.prompt = "hello";
  auto outcome = w.generate(std::move(request));
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->text, "from the second");
  // The router samples its first choice, so the second provider may be
  // tried first; when the failing one came first it is the one fallback.
  ASSERT_LE(outcome->fallbacks.size(), 1u);
  if (!outcome->fallbacks.empty()) {
    EXPECT_EQ(outcome->fallbacks[0].model, "first");
    EXPECT_GE(server.requests().size(), 2u);
  }
}

}  // namespace dispatch_walk_test
