// Local preparation and local dispatch against recording fakes: what is
// refused before anything is reserved, how a load is made once, what a
// worker is handed, how a managed vllm-mlx row is made ready, the worker
// release-and-retry, the offload's acknowledgement, and one in-process
// generation at a time.
#include "engine/dispatch_local.hpp"

#include <sys/file.h>

#include <atomic>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <gtest/gtest.h>

#include "halyn/core/log.hpp"
#include "halyn/inference/admission/resource_policy.hpp"
#include "halyn/inference/model_management/model_management.hpp"
#include "halyn/inference/offload/local_offload.hpp"
#include "engine/engine_services.hpp"
#include "dispatch_fakes.hpp"
#include "engine_world.hpp"
#include "registry_rows.hpp"
#include "run_awaitable.hpp"
#include "scripted_local_offload.hpp"

namespace dispatch_local_test {

using namespace std::chrono_literals;
using halyn_inference::InferenceError;
using halyn_inference::admission::LocalLoadVerdict;
using halyn_inference::schema::ModelSchema;
using inference_tests::RecordingAdmission;
using inference_tests::run_awaitable;
namespace dispatch = halyn_inference::dispatch;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::string_view kManaged = R"({"type":"managed_vllm_mlx","hf_repo":"mlx-community/m"})";
constexpr std::string_view kMlx = R"({"type":"mlx","hf_repo":"mlx-community/m"})";

ModelSchema local_row(std::string id = "qwen/m", std::string name = "m") {
  return registry_rows::row(id, name, registry_rows::kLocal);
}
ModelSchema managed_row(std::string id = "vllm-mlx/m", std::string name = "m") {
  return registry_rows::row(id, name, kManaged);
}

// Leaves no offload registered, whatever the test registered.
struct NoOffloadAfter {
  ~NoOffloadAfter() { halyn_inference::offload::clear_local_offload(); }
};

// An engine over the rows of a case, with the recording admission, model
// files of 3 MiB per model, a loader of one fake model and the pool.
struct LocalWorld {
  explicit LocalWorld(std::vector<ModelSchema> rows, std::set<std::string, std::less<>> disabled = {}) {
    world.disabled = std::move(disabled);
    engine = world.engine(std::move(rows), [this](halyn_inference::InferenceEngineBuilder& builder) {
      builder.local_admission(admission);
    });
    engine->services().local_model_files = files;
    engine->services().gguf_loader = &loader;
    engine->services().vllm_pool = pool;
  }

  engine_world::World world;
  std::shared_ptr<RecordingAdmission> admission = std::make_shared<RecordingAdmission>();
  std::shared_ptr<inference_tests::RecordingModelFiles> files =
      std::make_shared<inference_tests::RecordingModelFiles>(world.models_dir(), 3 * kMiB);
  std::shared_ptr<inference_tests::FakeLocalModel> model = std::make_shared<inference_tests::FakeLocalModel>();
  inference_tests::CountingLoader loader{model};
  std::shared_ptr<inference_tests::RecordingPool> pool =
      std::make_shared<inference_tests::RecordingPool>(admission, "http://127.0.0.1:8123");
  std::shared_ptr<halyn_inference::InferenceEngine> engine;

  halyn_core::Result<dispatch::SharedReservation, InferenceError> reserve(const ModelSchema& row) {
    return run_awaitable(dispatch::reserve_local_request(*engine, row, 64));
  }
  halyn_core::Result<dispatch::SharedReservation, InferenceError> reserve_with_retry(const ModelSchema& row) {
    return run_awaitable(dispatch::reserve_local_request_with_worker_retry(*engine, row, 64));
  }
  halyn_core::Result<dispatch::LiveSchema, InferenceError> live(const ModelSchema& row,
                                                               dispatch::SharedReservation given = nullptr) {
    return run_awaitable(dispatch::vllm_live_schema(*engine, row, std::move(given), 64));
  }
};

TEST(LocalPreparation, ANameThatIsNotOneSafePathComponentIsRefusedBeforeAnythingHappens) {
  for (const std::string name : {"../x", "a/b", "..", ".hidden", "a\\b", ""}) {
    LocalWorld w({local_row("qwen/m", name), managed_row("vllm-mlx/m", name)});
    const std::string text = "inference failed: local model name `" + name + "` is not a single safe path component";
    auto reserved = w.reserve(local_row("qwen/m", name));
    ASSERT_FALSE(reserved) << name;
    EXPECT_EQ(reserved.error().message, text);
    auto live = w.live(managed_row("vllm-mlx/m", name));
    ASSERT_FALSE(live) << name;
    EXPECT_EQ(live.error().message, text);
    EXPECT_TRUE(w.admission->journal().empty()) << name;
    EXPECT_TRUE(w.pool->journal().empty()) << name;
    EXPECT_TRUE(w.files->journal().empty()) << name;
  }
}

TEST(LocalPreparation, ARemovedModelIsRefusedBeforeAnyReservation) {
  LocalWorld w({local_row()}, {"qwen/m"});
  auto reserved = w.reserve(local_row());
  ASSERT_FALSE(reserved);
  EXPECT_EQ(reserved.error().message,
            "inference failed: local model qwen/m was removed from HALYN; reinstall it before use");
  EXPECT_EQ(w.admission->count("reserve"), 0u);
}

TEST(LocalPreparation, TheLeaseLivesWithTheReservationAndGoesWithARefusal) {
  LocalWorld w({local_row()});
  const auto root = w.world.scratch.path() / "management";
  w.engine->services().model_leases = std::make_shared<halyn_inference::model_management::ModelManagementStore>(
      halyn_inference::model_management::ModelManagementDirectories{root / "locks", root / "leases",
                                                                    root / "tombstones", root / "last-used"});
  const auto lease_file = w.engine->services().model_leases->lease_path("qwen/m");
  const auto exclusive_lock_free = [&] {
    const int fd = ::open(lease_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
  };
  {
    auto reserved = w.reserve(local_row());
    ASSERT_TRUE(reserved) << reserved.error().message;
    EXPECT_EQ(w.admission->count("lease qwen/m"), 1u);
    EXPECT_FALSE(exclusive_lock_free());
  }
  EXPECT_TRUE(exclusive_lock_free());
  w.admission->script_reserves({LocalLoadVerdict::exceeds_configured_ceiling});
  auto refused = w.reserve(local_row());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, halyn_inference::InferenceErrc::local_admission);
  EXPECT_TRUE(exclusive_lock_free());
}

TEST(LocalPreparation, TwoConcurrentEnsuresLoadTheModelOnce) {
  LocalWorld w({local_row()});
  auto first = w.reserve(local_row());
  auto second = w.reserve(local_row());
  ASSERT_TRUE(first && second);
  auto& context = inference_tests::private_context();
  std::vector<halyn_core::Result<void, InferenceError>> results;
  for (auto* reservation : {first->get(), second->get()}) {
    boost::asio::co_spawn(
        context,
        [&w, &results, reservation]() -> boost::asio::awaitable<void> {
          auto ensured = co_await dispatch::ensure_backend(*w.engine, local_row(), *reservation);
          results.push_back(std::move(ensured));
        },
        boost::asio::detached);
  }
  context.run();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[0] && results[1]);
  EXPECT_EQ(w.loader.loads(), 1u);
  EXPECT_EQ(w.files->journal(), std::vector<std::string>{"ensure m"});
  EXPECT_EQ(w.admission->count("publish qwen/m 3145728"), 1u);
}

TEST(LocalPreparation, ACorruptCacheIsPulledAgainOnceOnlyWhenThePurgeRemovedSomething) {
  struct Case {
    const char* name;
    std::size_t failing_loads;
    std::uint64_t purged;
    bool loaded;
    std::vector<std::string> files;
    std::size_t warnings;
  };
  const Case cases[] = {
      {"purge removes files, reload succeeds", 1, 2, true, {"ensure m", "purge m", "ensure m"}, 1},
      {"purge removes nothing", 1, 0, false, {"ensure m", "purge m"}, 0},
      {"second load fails too", 2, 2, false, {"ensure m", "purge m", "ensure m"}, 1},
  };
  for (const Case& c : cases) {
    LocalWorld w({local_row()});
    w.loader.fail_first(c.failing_loads, InferenceError::inference_failed("tensor: bad header"));
    w.files->script_purges({c.purged});
    auto reserved = w.reserve(local_row());
    ASSERT_TRUE(reserved);
    halyn_core::log::ScopedCapture capture;
    auto ensured = run_awaitable(dispatch::ensure_backend(*w.engine, local_row(), **reserved));
    EXPECT_EQ(ensured.has_value(), c.loaded) << c.name;
    if (!c.loaded) {
      EXPECT_EQ(ensured.error().message, "inference failed: tensor: bad header") << c.name;
    }
    EXPECT_EQ(w.files->journal(), c.files) << c.name;
    const auto warnings = capture.sink().find(
        "halyn_inference", "in-process backend load failed; purged corrupt cache files and pulling the model again once");
    ASSERT_EQ(warnings.size(), c.warnings) << c.name;
    if (!warnings.empty()) {
      EXPECT_EQ(*warnings[0].field("model"), halyn_core::json::Json("qwen/m"));
      EXPECT_EQ(*warnings[0].field("error"), halyn_core::json::Json("inference failed: tensor: bad header"));
    }
  }
}

TEST(LocalPreparation, TheWorkerAdmissionChargesTheLargerOfTheDirectoryAndTheEstimate) {
  struct Case {
    const char* name;
    std::uint64_t estimate_mb;
    std::uint64_t on_disk;
    std::uint64_t charged;
  };
  const Case cases[] = {
      {"directory smaller than the estimate", 512, 3 * kMiB, 512 * kMiB},
      {"directory larger than the estimate", 2, 3 * kMiB + 1, 3 * kMiB + 1},
      {"estimate past 2^44 MB saturates", std::uint64_t{1} << 44, 1, std::numeric_limits<std::uint64_t>::max()},
  };
  for (const Case& c : cases) {
    LocalWorld w({local_row()});
    w.admission->set_estimate_mb(c.estimate_mb);
    w.admission->set_profile({4096, 512, 0});
    w.engine->services().admission_generation.store(7);
    inference_tests::write_sized_file(w.world.models_dir() / "m" / "weights.bin", c.on_disk);
    auto reserved = w.reserve(local_row());
    ASSERT_TRUE(reserved);
    auto admission = run_awaitable(dispatch::prepare_worker_admission(*w.engine, local_row(), **reserved));
    ASSERT_TRUE(admission) << c.name << ": " << admission.error().message;
    EXPECT_EQ(admission->weights_bytes, c.charged) << c.name;
    EXPECT_EQ(w.admission->count(fmt::format("reconcile qwen/m {}", c.charged)), 1u) << c.name;
    EXPECT_EQ(admission->resource_profile, (halyn_inference::admission::ResourceProfile{4096, 512, 0}));
    EXPECT_EQ(admission->admission_generation, 7u);
    EXPECT_EQ(admission->state_root_key,
              halyn_inference::resource_policy::normalized_state_root_key(w.engine->config().state_dir));
  }
}

TEST(ManagedServerPreparation, ARowOfAnotherSourceComesBackAsItIsWithoutAReservation) {
  LocalWorld w({local_row()});
  auto live = w.live(registry_rows::row("r", "r", registry_rows::kRemote));
  ASSERT_TRUE(live);
  EXPECT_EQ(live->row, registry_rows::row("r", "r", registry_rows::kRemote));
  EXPECT_EQ(live->reservation, nullptr);
  EXPECT_TRUE(w.admission->journal().empty());
  EXPECT_TRUE(w.pool->journal().empty());
}

TEST(ManagedServerPreparation, AReadyServerRewritesTheRowToItsEndpointAndTheModelDirectory) {
  LocalWorld w({managed_row()});
  auto live = w.live(managed_row());
  ASSERT_TRUE(live) << live.error().message;
  const auto* source = std::get_if<halyn_inference::schema::ModelSource::VllmMlx>(&live->row.source);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->endpoint, "http://127.0.0.1:8123");
  EXPECT_EQ(source->model_name, (w.world.models_dir() / "m").string());
  ASSERT_NE(live->reservation, nullptr);
  EXPECT_EQ(w.pool->journal(), (std::vector<std::string>{"lock vllm-mlx/m", "wait vllm-mlx/m", "reap vllm-mlx/m",
                                                         "ensure vllm-mlx/m"}));
  EXPECT_EQ(w.admission->count("publish_as vllm-mlx:vllm-mlx/m 3145728"), 1u);
}

TEST(ManagedServerPreparation, APendingTeardownIsWaitedForFiveSecondsAtMost) {
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> ends_after;
    bool proceeds;
  };
  const Case cases[] = {{"ends after 3 s", 3000ms, true}, {"lasts past 5 s", std::nullopt, false}};
  for (const Case& c : cases) {
    LocalWorld w({managed_row()});
    const auto start = w.pool->clock().now();
    w.admission->set_teardown_pending([&](std::string_view) {
      return !c.ends_after || w.pool->clock().now() - start < *c.ends_after;
    });
    auto live = w.live(managed_row());
    EXPECT_EQ(live.has_value(), c.proceeds) << c.name;
    if (!c.proceeds) {
      EXPECT_EQ(live.error().message,
                "inference failed: timed out waiting for supervised vllm-mlx process-group teardown for vllm-mlx/m");
      EXPECT_EQ(w.admission->count("reserve"), 0u) << c.name;
    }
  }
}

TEST(ManagedServerPreparation, FailuresBeforeTheServerStartsReserveNothingMore) {
  struct Case {
    const char* name;
    std::vector<ModelSchema> registry_rows;
    std::optional<std::string> reap_failure;
    std::string error;
  };
  const Case cases[] = {
      {"dead leader with a pending teardown", {managed_row()},
       "supervised vllm-mlx leader exited; process-group teardown is pending for vllm-mlx/m",
       "inference failed: supervised vllm-mlx leader exited; process-group teardown is pending for vllm-mlx/m"},
      {"row unknown to the registry", {}, std::nullopt, "model not found: vllm-mlx/m"},
  };
  for (const Case& c : cases) {
    LocalWorld w(c.registry_rows);
    if (c.reap_failure) w.pool->fail_reap(InferenceError::inference_failed(*c.reap_failure));
    auto live = w.live(managed_row());
    ASSERT_FALSE(live) << c.name;
    EXPECT_EQ(live.error().message, c.error) << c.name;
    EXPECT_EQ(w.pool->journal().back(), c.reap_failure ? "reap vllm-mlx/m" : "reap vllm-mlx/m") << c.name;
    EXPECT_EQ(w.admission->count("publish"), 0u) << c.name;
  }
}

TEST(ManagedServerPreparation, AReservationForAnotherModelIsReleasedAndTheModelReservesItsOwn) {
  LocalWorld w({managed_row(), local_row()});
  auto other = w.reserve(local_row());
  ASSERT_TRUE(other);
  auto live = w.live(managed_row(), std::move(*other));
  ASSERT_TRUE(live);
  EXPECT_EQ(live->reservation->model_id(), "vllm-mlx/m");
  EXPECT_EQ(w.admission->count("release qwen/m"), 1u);
  EXPECT_EQ(w.admission->count("reserve vllm-mlx/m"), 1u);
}

struct RetryCase {
  const char* name;
  std::vector<std::optional<LocalLoadVerdict>> verdicts;
  bool offload;
  std::vector<std::string> resident;
  std::map<std::string, std::string, std::less<>> allocations;
  std::vector<std::string> still_charged;
  bool admitted;
  std::vector<std::string> released;
  // The decision's fields, when one is logged.
  std::optional<bool> release_happened;
  std::optional<std::string> second_verdict;
  bool debug;
  bool warn;
};

class WorkerReleaseAndRetry : public testing::TestWithParam<RetryCase> {};

TEST_P(WorkerReleaseAndRetry, Decides) {
  const RetryCase& c = GetParam();
  NoOffloadAfter clear;
  LocalWorld w({local_row()});
  w.admission->script_reserves(c.verdicts);
  w.admission->set_resident("qwen/m", c.still_charged);
  std::shared_ptr<inference_tests::ScriptedLocalOffload> offload;
  if (c.offload) {
    offload = std::make_shared<inference_tests::ScriptedLocalOffload>(
        std::unexpected(InferenceError::inference_failed("unused")), c.resident, c.allocations);
    halyn_inference::offload::register_local_offload(offload);
  }
  halyn_core::log::ScopedCapture capture;
  auto reserved = w.reserve_with_retry(local_row());
  EXPECT_EQ(reserved.has_value(), c.admitted);
  if (offload) {
    EXPECT_EQ(offload->released(), c.released);
  }
  const auto decisions = capture.sink().find("halyn_inference", "local admission worker release-and-retry decision");
  ASSERT_EQ(decisions.size(), c.release_happened ? 1u : 0u);
  if (c.release_happened) {
    EXPECT_EQ(*decisions[0].field("model"), halyn_core::json::Json("qwen/m"));
    EXPECT_EQ(*decisions[0].field("first_verdict"), halyn_core::json::Json("InsufficientLiveMemory"));
    EXPECT_EQ(*decisions[0].field("release_happened"), halyn_core::json::Json(*c.release_happened));
    EXPECT_EQ(*decisions[0].field("second_verdict"),
              c.second_verdict ? halyn_core::json::Json(*c.second_verdict) : halyn_core::json::Json(nullptr));
  }
  EXPECT_EQ(capture.sink()
                .find("halyn_inference", "release-and-retry skipped because the offload exposes no allocation id")
                .size(),
            c.debug ? 1u : 0u);
  const auto warnings = capture.sink().find("halyn_inference", "release acknowledged but allocation alloc-m still charged/pending");
  ASSERT_EQ(warnings.size(), c.warn ? 1u : 0u);
  if (c.warn) {
    EXPECT_EQ(*warnings[0].field("allocation_still_charged"), halyn_core::json::Json(true));
    EXPECT_EQ(*warnings[0].field("offload_still_resident"), halyn_core::json::Json(false));
  }
}

const std::map<std::string, std::string, std::less<>> kAllocated{{"qwen/m", "alloc-m"}};
constexpr auto kShort = LocalLoadVerdict::insufficient_live_memory;

INSTANTIATE_TEST_SUITE_P(
    Cases, WorkerReleaseAndRetry,
    testing::Values(
        RetryCase{"PendingTeardownStands", {LocalLoadVerdict::pending_teardown}, true, {"qwen/m"}, kAllocated, {},
                  false, {}, std::nullopt, std::nullopt, false, false},
        RetryCase{"CeilingStands", {LocalLoadVerdict::exceeds_configured_ceiling}, true, {"qwen/m"}, kAllocated, {},
                  false, {}, std::nullopt, std::nullopt, false, false},
        RetryCase{"NoOffload", {kShort}, false, {}, {}, {}, false, {}, false, std::nullopt, false, false},
        RetryCase{"NotResidentInTheWorker", {kShort}, true, {"qwen/other"}, kAllocated, {}, false, {}, false,
                  std::nullopt, false, false},
        RetryCase{"NoAllocationId", {kShort}, true, {"qwen/m"}, {}, {}, false, {}, std::nullopt, std::nullopt, true,
                  false},
        RetryCase{"ReleasedButStillCharged", {kShort}, true, {"qwen/m"}, kAllocated, {"alloc-m"}, false, {"qwen/m"},
                  std::nullopt, std::nullopt, false, true},
        RetryCase{"RetryAdmitted", {kShort, std::nullopt}, true, {"qwen/m"}, kAllocated, {}, true, {"qwen/m"}, true,
                  "admitted", false, false},
        RetryCase{"RetryRefusedAgain", {kShort, kShort}, true, {"qwen/m"}, kAllocated, {}, false, {"qwen/m"}, true,
                  "InsufficientLiveMemory", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// One attempt of `row` for "hello" under `reservation`.
halyn_core::Result<halyn_inference::CandidateOutput, InferenceError> attempt_local(
    halyn_inference::InferenceEngine& engine, const ModelSchema& row,
    halyn_inference::admission::LocalLoadReservation* reservation) {
  halyn_inference::tasks::generate::GenerateRequest request;
  request.prompt = "hello";
  request.params.max_tokens = 4;
  const halyn_inference::remote::RetryObserver observer;
  const halyn_inference::CandidateAttempt attempt{row, row.id, row.name, request, "trace", 2, 6, reservation, observer};
  return run_awaitable(dispatch::dispatch_local(engine, attempt));
}

TEST(OffloadDispatch, AWorkerThatServedAnotherModelFailsTheCandidateAfterTheReleaseOrPublishRule) {
  struct Case {
    const char* name;
    std::string served;
    bool residency_managed;
    std::vector<std::string> resident;  // in the worker
    std::vector<std::string> released;
    std::optional<std::string> published;
  };
  const Case cases[] = {
      {"released by the worker", "qwen/other", false, {"qwen/other"}, {"qwen/other"}, std::nullopt},
      {"kept by the worker", "qwen/other", false, {}, {"qwen/other"}, "publish_as worker:qwen/other 999"},
      {"worker manages residency", "qwen/other", true, {"qwen/other"}, {}, std::nullopt},
      {"the requested model", "qwen/m", false, {}, {}, "publish_as alloc-m 999"},
  };
  for (const Case& c : cases) {
    NoOffloadAfter clear;
    LocalWorld w({local_row()});
    inference_tests::write_sized_file(w.world.models_dir() / "m" / "weights.bin", kMiB);
    auto result = std::make_shared<halyn_inference::InferenceResult>();
    result->text = "from the worker";
    auto offload = std::make_shared<inference_tests::ScriptedLocalOffload>(
        halyn_inference::offload::LocalOffloadResult{result, c.served, 999, c.residency_managed}, c.resident,
        std::map<std::string, std::string, std::less<>>{{"qwen/m", "alloc-m"}});
    halyn_inference::offload::register_local_offload(offload);
    auto reserved = w.reserve(local_row());
    ASSERT_TRUE(reserved);
    auto output = attempt_local(*w.engine, local_row(), reserved->get());
    if (c.served == "qwen/m") {
      ASSERT_TRUE(output) << output.error().message;
      EXPECT_EQ(output->text, "from the worker");
    } else {
      ASSERT_FALSE(output) << c.name;
      EXPECT_EQ(output.error().message,
                "inference failed: local worker acknowledged model 'qwen/other' for requested 'qwen/m'");
    }
    EXPECT_EQ(offload->released(), c.released) << c.name;
    EXPECT_EQ(w.admission->count("publish_as"), c.published ? 1u : 0u) << c.name;
    if (c.published) {
      EXPECT_EQ(w.admission->count(*c.published), 1u) << c.name;
    }
    EXPECT_EQ(w.admission->count("bind qwen/m alloc-m"), 1u) << c.name;
    EXPECT_EQ(w.loader.loads(), 0u) << c.name;
  }
}

// A model whose forward passes count how many run at once, and which can
// hold its first pass until the test lets it go.
class GatedModel final : public halyn_inference::backend::local_gguf::LocalGgufBackend {
 public:
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::optional<std::promise<void>> entered;
  std::optional<std::shared_future<void>> gate;

  void clear_kv_cache() override {}
  halyn_core::Result<std::vector<std::uint32_t>, InferenceError> encode(std::string_view) const override {
    return std::vector<std::uint32_t>{2, 3};
  }
  halyn_core::Result<std::string, InferenceError> decode(std::span<const std::uint32_t> ids) const override {
    return std::string(ids.size(), 'a');
  }
  halyn_core::Result<halyn_inference::Tensor, InferenceError> forward(std::span<const std::uint32_t>,
                                                                      std::size_t) override {
    const int now = ++running;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    if (entered) {
      entered->set_value();
      entered.reset();
      gate->wait();
    }
    --running;
    // Always the end-of-text token: one pass per generation.
    std::vector<float> row(4, -1.0e4F);
    row[0] = 10.0F;
    return *halyn_inference::Tensor::from_f32({1, 4}, std::move(row));
  }
  std::optional<std::uint32_t> eos_token_id() const override { return 0; }
  std::optional<std::uint32_t> token_id(std::string_view) const override { return std::nullopt; }
};

TEST(InProcessDispatch, GenerationsRunOneAtATimeAndReportTheLocalUsage) {
  LocalWorld w({local_row()});
  auto model = std::make_shared<GatedModel>();
  inference_tests::CountingLoader loader(model);
  w.engine->services().gguf_loader = &loader;
  std::vector<halyn_core::Result<halyn_inference::CandidateOutput, InferenceError>> outputs;
  std::vector<dispatch::SharedReservation> reservations;
  for (int i = 0; i < 4; ++i) reservations.push_back(*w.reserve(local_row()));
  // Taken after the reservations, whose runs leave the context stopped.
  auto& context = inference_tests::private_context();
  halyn_inference::tasks::generate::GenerateRequest request;
  request.prompt = "hello";
  request.params.max_tokens = 4;
  const ModelSchema row = local_row();
  const halyn_inference::remote::RetryObserver observer;
  for (auto& reservation : reservations) {
    boost::asio::co_spawn(
        context,
        [&, reservation]() -> boost::asio::awaitable<void> {
          const halyn_inference::CandidateAttempt attempt{row,   row.id, row.name, request, "trace",
                                                          2,     6,      reservation.get(), observer};
          outputs.push_back(co_await dispatch::dispatch_local(*w.engine, attempt));
        },
        boost::asio::detached);
  }
  context.run();
  ASSERT_EQ(outputs.size(), 4u);
  for (const auto& output : outputs) {
    ASSERT_TRUE(output) << output.error().message;
    ASSERT_TRUE(output->usage);
    EXPECT_EQ(output->usage->context_window, 32768u);
    EXPECT_EQ(output->usage->input_tokens, 2u);
    EXPECT_EQ(output->usage->cache_read_tokens, 0u);
    EXPECT_EQ(output->usage->cache_write_tokens, 0u);
    EXPECT_TRUE(output->tool_calls.empty());
  }
  EXPECT_EQ(model->most.load(), 1);
  EXPECT_EQ(loader.loads(), 1u);
}

TEST(InProcessDispatch, AnEvictionWaitsForTheRunningGeneration) {
  LocalWorld w({local_row()});
  auto model = std::make_shared<GatedModel>();
  std::promise<void> release;
  model->entered.emplace();
  auto entered = model->entered->get_future();
  model->gate = release.get_future().share();
  inference_tests::CountingLoader loader(model);
  w.engine->services().gguf_loader = &loader;
  auto reservation = *w.reserve(local_row());

  // The generation resumes from a blocking-pool thread, whose post may still
  // be waking the runner after it returned: the context outlives the test.
  auto& context = inference_tests::kept_context();
  auto work = boost::asio::make_work_guard(context);
  std::thread runner([&] { context.run(); });
  std::mutex order_mutex;
  std::vector<std::string> order;
  const auto note = [&](std::string what) {
    std::lock_guard lock(order_mutex);
    order.push_back(std::move(what));
  };
  halyn_inference::tasks::generate::GenerateRequest request;
  request.prompt = "hello";
  const ModelSchema row = local_row();
  const halyn_inference::remote::RetryObserver observer;
  std::promise<void> generated;
  boost::asio::co_spawn(
      context,
      [&]() -> boost::asio::awaitable<void> {
        const halyn_inference::CandidateAttempt attempt{row, row.id, row.name, request, "trace",
                                                        2,   6,      reservation.get(), observer};
        auto output = co_await dispatch::dispatch_local(*w.engine, attempt);
        note(output ? "generated" : output.error().message);
        generated.set_value();
      },
      boost::asio::detached);
  entered.wait();
  std::atomic<bool> evicting{false};
  std::promise<void> evicted;
  boost::asio::co_spawn(
      context,
      [&]() -> boost::asio::awaitable<void> {
        evicting = true;
        auto backends = co_await w.engine->services().local_backends->write();
        note(backends->contains("qwen/m") ? "evicted" : "nothing to evict");
        backends->erase("qwen/m");
        evicted.set_value();
      },
      boost::asio::detached);
  while (!evicting) std::this_thread::yield();
  {
    std::lock_guard lock(order_mutex);
    EXPECT_TRUE(order.empty());
  }
  release.set_value();
  generated.get_future().wait();
  evicted.get_future().wait();
  work.reset();
  runner.join();
  EXPECT_EQ(order, (std::vector<std::string>{"generated", "evicted"}));
}

}  // namespace dispatch_local_test
