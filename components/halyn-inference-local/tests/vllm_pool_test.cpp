// The supervised server pool against the fake server of
// tests/support/fake_vllm_mlx.py, started through HALYN_VLLM_MLX_BIN.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include "halyn/core/clock.hpp"
#include "halyn/core/env.hpp"
#include "halyn/core/json.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/process.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/core/thread.hpp"
#include "halyn/http/client.hpp"
#include "halyn/inference/admission/coordinator.hpp"
#include "halyn/inference/hf_cache/hf_cache.hpp"
#include "halyn/inference/remote/backend.hpp"
#include "halyn/inference/remote/http_client.hpp"
#include "halyn/inference/tasks/generate_request.hpp"
#include "halyn/inference/vllm_pool/pool.hpp"
#include "halyn/testing/file_fixtures.hpp"
#include "halyn/testing/process_watch.hpp"
#include "halyn/testing/python_scripts.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"
#include "halyn/testing/test_daemon.hpp"
#include "remote_test_support.hpp"
#include "vllm_pool/server_process.hpp"
#include "halyn/inference/reply_caps.hpp"

namespace vllm_pool_test {

using namespace std::chrono_literals;
using halyn_core::json::Json;
using halyn_inference::admission::LocalAdmissionCoordinator;
using halyn_inference::vllm_pool::ServedModel;
using halyn_inference::vllm_pool::SupervisedVllmServerPool;
using halyn_inference::vllm_pool::VllmPoolOptions;
using Modes = std::map<std::string, std::string>;
using ServedResult = halyn_core::Result<ServedModel, halyn_inference::InferenceError>;

std::filesystem::path fake_server_script() {
  const char* source = std::getenv("HALYN_SOURCE_DIR");
  return std::filesystem::path(source != nullptr && *source ? source : HALYN_SOURCE_DIR) / "tests" / "support" /
         "fake_vllm_mlx.py";
}

// The steady clock, until `fast_forward` makes every later sleep return at
// once and move the clock on by its length: waits then run on borrowed time.
class FastForwardClock final : public halyn_core::MonotonicClock {
 public:
  time_point now() const override { return halyn_core::steady_clock_source().now() + offset(); }
  boost::asio::awaitable<void> sleep_for(std::chrono::nanoseconds duration) override {
    {
      std::lock_guard lock(mutex_);
      if (fast_) {
        offset_ += duration;
        co_return;
      }
    }
    co_await halyn_core::steady_clock_source().sleep_for(duration);
  }
  void fast_forward() {
    std::lock_guard lock(mutex_);
    fast_ = true;
  }

 private:
  std::chrono::nanoseconds offset() const {
    std::lock_guard lock(mutex_);
    return offset_;
  }
  mutable std::mutex mutex_;
  bool fast_ = false;
  std::chrono::nanoseconds offset_{0};
};

// One test's fake server: its launcher selected by HALYN_VLLM_MLX_BIN, its
// record, its modes (FAKE_VLLM_* variables), the coordinator and the pool.
class FakeServerWorld {
 public:
  // A reused server answers its probe within 10 s, however loaded the machine.
  explicit FakeServerWorld(Modes modes = {}, VllmPoolOptions options = {.health_timeout = 10s})
      : bin_("HALYN_VLLM_MLX_BIN", launcher().string()), record_("FAKE_VLLM_RECORD", (dir_ / "record.jsonl").string()) {
    std::ofstream(launcher()) << halyn_testing::python_script_header()
                              << "import runpy, sys\nsys.argv[0] = " << quoted(fake_server_script())
                              << "\nrunpy.run_path(sys.argv[0], run_name='__main__')\n";
    ::chmod(launcher().c_str(), 0700);
    for (auto& [name, value] : modes) {
      mode_names_.push_back(name);
      modes_.push_back(std::make_unique<halyn_testing::ScopedEnv>(mode_names_.back().c_str(), value));
    }
    if (options.logs_dir.empty()) options.logs_dir = dir_ / "logs";
    admission = std::make_shared<LocalAdmissionCoordinator>(
        halyn_inference::admission::LocalAdmissionOptions{.allocation_mb = 100'000, .reserve_mb = 0});
    pool = std::make_unique<SupervisedVllmServerPool>(admission, options);
  }
  ~FakeServerWorld() {
    // Whatever a test left running goes with it.
    for (const char* model : {"m", "n", kSlashedId}) pool->enqueue_teardown(model);
    halyn_testing::eventually([&] { return !admission->teardown_pending("m") && !admission->teardown_pending("n") &&
                                            !admission->teardown_pending(kSlashedId); });
  }

  static constexpr const char* kSlashedId = "vllm-mlx/qwen3.6-35b-a3b:4bit";

  std::filesystem::path launcher() const { return dir_ / "vllm-mlx"; }
  const halyn_testing::ScratchDir& dir() const { return dir_; }

  // A model directory of its own; its path is in the server's command line.
  std::filesystem::path model_dir(const std::string& name) const {
    auto path = dir_ / "models" / name;
    std::filesystem::create_directories(path);
    return path;
  }

  ServedResult ensure(const std::string& model) {
    return halyn_core::block_on(pool->ensure(model, model_dir(model)));
  }

  // The fake's records of `event` ("start" or "request"), in order.
  std::vector<Json> records(const std::string& event) const {
    std::vector<Json> found;
    std::ifstream in(dir_ / "record.jsonl");
    for (std::string line; std::getline(in, line);) {
      auto value = halyn_core::json::read<Json>(line);
      if (value && (*value)["event"] == event) found.push_back(*value);
    }
    return found;
  }

  std::shared_ptr<LocalAdmissionCoordinator> admission;
  std::unique_ptr<SupervisedVllmServerPool> pool;

 private:
  static std::string quoted(const std::filesystem::path& path) { return "r'''" + path.string() + "'''"; }

  halyn_testing::ScratchDir dir_;
  halyn_testing::ScopedEnv bin_;
  halyn_testing::ScopedEnv record_;
  std::vector<std::string> mode_names_;
  std::vector<std::unique_ptr<halyn_testing::ScopedEnv>> modes_;
};

// Whether a thread of this process goes by `name` as Linux shows it.
bool thread_named(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm = halyn_testing::read_proc_file(task.path() / "comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == name) return true;
  }
  return false;
}

template <class T>
std::string message(const halyn_core::Result<T, halyn_inference::InferenceError>& result) {
  return result ? std::string("ok") : result.error().message;
}

pid_t recorded_pid(const Json& start, const char* field = "pid") { return start[field].get<pid_t>(); }

TEST(VllmPool, StartsAServerOnceAndReusesIt) {
  FakeServerWorld world;
  const auto first = world.ensure("m");
  ASSERT_TRUE(first.has_value()) << message(first);
  EXPECT_TRUE(first->endpoint.starts_with("http://127.0.0.1:")) << first->endpoint;
  EXPECT_EQ(first->model_name, world.model_dir("m").string());
  const auto second = world.ensure("m");
  ASSERT_TRUE(second.has_value()) << message(second);
  EXPECT_EQ(*second, *first);

  const auto starts = world.records("start");
  ASSERT_EQ(starts.size(), 1u);
  const std::string port = first->endpoint.substr(first->endpoint.rfind(':') + 1);
  EXPECT_EQ(starts[0]["argv"], (Json{"serve", world.model_dir("m").string(), "--host", "127.0.0.1", "--port", port}));
  EXPECT_EQ(starts[0]["hf_hub_cache"], halyn_inference::hf_cache::hub_dir().string());
  EXPECT_EQ(recorded_pid(starts[0]), recorded_pid(starts[0], "pgid")) << "the server leads its own group";
}

TEST(VllmPool, ConcurrentEnsuresStartOneServerPerModel) {
  using namespace boost::asio::experimental::awaitable_operators;
  struct Case {
    const char* name;
    const char* second_model;
    std::size_t servers;
  };
  for (const Case& c : {Case{"one model", "m", 1}, Case{"two models", "n", 2}}) {
    FakeServerWorld world;
    auto& pool = *world.pool;
    auto both = [&]() -> boost::asio::awaitable<std::tuple<ServedResult, ServedResult>> {
      co_return co_await (pool.ensure("m", world.model_dir("m")) &&
                          pool.ensure(c.second_model, world.model_dir(c.second_model)));
    };
    const auto [first, second] = halyn_core::block_on(both());
    ASSERT_TRUE(first.has_value()) << c.name << ": " << message(first);
    ASSERT_TRUE(second.has_value()) << c.name << ": " << message(second);
    EXPECT_EQ(world.records("start").size(), c.servers) << c.name;
    EXPECT_EQ(first->endpoint == second->endpoint, c.servers == 1) << c.name;
  }
}

TEST(VllmPool, ALeaderKilledUnderItsGroupIsReapedBeforeTheModelStartsAgain) {
  FakeServerWorld world(Modes{{"FAKE_VLLM_GRANDCHILD", "1"}});
  ASSERT_TRUE(world.ensure("m").has_value());
  auto reservation = world.admission->reserve([] {
    halyn_inference::schema::ModelSchema row;
    row.id = "m";
    return row;
  }(), 0);
  ASSERT_TRUE(reservation.has_value());
  (*reservation)->publish_resident_weights_as(halyn_inference::vllm_pool::vllm_process_allocation_id("m"), 1 << 20);
  const auto start = world.records("start").at(0);
  const pid_t leader = recorded_pid(start);
  const pid_t grandchild = recorded_pid(start, "grandchild");

  ::kill(leader, SIGKILL);
  ASSERT_TRUE(halyn_testing::eventually([&] { return halyn_testing::process_is_gone(leader); }));
  EXPECT_FALSE(halyn_testing::process_is_gone(grandchild));
  EXPECT_EQ(message(world.ensure("m")),
            "inference failed: supervised vllm-mlx leader exited; process-group teardown is pending for m");

  ASSERT_TRUE(halyn_testing::eventually([&] { return !world.admission->teardown_pending("m"); }));
  EXPECT_TRUE(halyn_testing::process_is_gone(grandchild));
  EXPECT_TRUE(world.admission->resident_allocation_ids("m").empty());
  EXPECT_TRUE(world.ensure("m").has_value());
  EXPECT_EQ(world.records("start").size(), 2u);
}

TEST(VllmPool, AServerThatExitedWithItsGroupIsEvictedAndReplaced) {
  FakeServerWorld world(Modes{{"FAKE_VLLM_EXIT_AFTER_REQUESTS", "1"}});
  const auto served = world.ensure("m");
  ASSERT_TRUE(served.has_value()) << message(served);
  // A row served by the returned endpoint goes through the remote request
  // path like any running vllm-mlx server.
  using namespace remote_test_support;
  halyn_http::HttpClientOptions client_options;
  halyn_inference::remote::remote_backend_settings(client_options);
  const RemoteBackend backend =
      backend_over(std::make_shared<StandInSources>(), {}, std::make_shared<halyn_http::HttpClient>(client_options));
  const ModelSchema row = row_of("vllm-mlx/m", "vllm-mlx", ModelSource::VllmMlx{served->endpoint, served->model_name});
  halyn_inference::tasks::generate::GenerateRequest generate;
  generate.prompt = "hi";
  const auto reply = halyn_core::block_on(
      backend.generate_with_tools_multi_observed(row, generate, [](const halyn_inference::remote::InferenceRetryProgress&) {}));
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ(reply->text, "fake reply");
  const auto requests = world.records("request");
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back()["path"], "/v1/chat/completions");
  const auto body = halyn_core::json::read<Json>(requests.back()["body"].get<std::string>());
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ((*body)["model"], served->model_name);

  const pid_t leader = recorded_pid(world.records("start").at(0));
  ASSERT_TRUE(halyn_testing::eventually([&] { return halyn_testing::process_is_gone(leader); }));
  EXPECT_TRUE(halyn_core::block_on(world.pool->reap_dead("m")).has_value());
  EXPECT_FALSE(world.admission->teardown_pending("m"));
  EXPECT_TRUE(world.ensure("m").has_value());
  EXPECT_EQ(world.records("start").size(), 2u);
}

TEST(VllmPool, AServerThatStopsAnsweringIsTakenOutAndTornDown) {
  FakeServerWorld world({}, {.health_timeout = 2s, .teardown_grace = 1s});
  ASSERT_TRUE(world.ensure("m").has_value());
  const pid_t leader = recorded_pid(world.records("start").at(0));
  // Alive but answering nothing, as a hung server.
  ::kill(leader, SIGSTOP);
  ASSERT_TRUE(halyn_testing::eventually([&] { return halyn_testing::process_state(leader) == 'T'; }));
  EXPECT_EQ(message(halyn_core::block_on(world.pool->reap_dead("m"))),
            "inference failed: supervised vllm-mlx leader exited; process-group teardown is pending for m");
  ASSERT_TRUE(halyn_testing::eventually([&] { return !world.admission->teardown_pending("m"); }));
  EXPECT_TRUE(halyn_testing::process_is_gone(leader));
}

TEST(VllmPool, AServerIgnoringTermIsKilledAfterTheGraceWhileTheTeardownWaitGivesUp) {
  FastForwardClock clock;
  FakeServerWorld world(Modes{{"FAKE_VLLM_IGNORE_SIGTERM", "1"}}, {.teardown_grace = 6s, .clock = &clock});
  ASSERT_TRUE(world.ensure("m").has_value());
  const pid_t leader = recorded_pid(world.records("start").at(0));

  world.pool->enqueue_teardown("m");
  EXPECT_TRUE(world.admission->teardown_pending("m"));
  EXPECT_TRUE(thread_named(halyn_core::os_thread_name("halyn-local-process-reaper")));
  // The wait gives up after 5 s of the pool's clock, borrowed here; the
  // reaper waits out its 6 s of real grace before KILL.
  clock.fast_forward();
  const auto waited = halyn_core::block_on(world.pool->wait_for_teardown("m"));
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error().message,
            "inference failed: timed out waiting for supervised vllm-mlx process-group teardown for m");
  EXPECT_EQ(message(halyn_core::block_on(world.pool->ensure("m", world.model_dir("m")))),
            "inference failed: supervised vllm-mlx process-group teardown is still pending for m");

  ASSERT_TRUE(halyn_testing::eventually([&] { return !world.admission->teardown_pending("m"); }));
  EXPECT_TRUE(halyn_testing::process_is_gone(leader));
  EXPECT_TRUE(halyn_testing::processes_running_with(world.model_dir("m").string()).empty());
}

TEST(VllmPool, FailedStartsGiveTheirTextAndLeaveNoProcess) {
  struct Case {
    const char* name;
    Modes modes;
    bool missing_program;
    std::chrono::seconds start_timeout;
    std::string text;  // {bin} or {log} filled in below
    std::optional<std::uint64_t> reply_cap_limit = std::nullopt;
  };
  const Case cases[] = {
      {"missing program", {}, true, 300s, "start vllm-mlx `{bin}`: No such file or directory (os error 2)"},
      {"exit during start",
       {{"FAKE_VLLM_EXIT_DURING_START", "3"}},
       false,
       300s,
       "vllm-mlx for m exited during start-up with status exit status: 3; see {log}"},
      {"never healthy",
       {{"FAKE_VLLM_NEVER_HEALTHY", "1"}},
       false,
       2s,
       "vllm-mlx for m did not become healthy within 2s; see {log}"},
      // Its model list, a few dozen bytes, is past a cap lowered for the test.
      {"a probe answer past its cap", {}, false, 2s, "vllm-mlx for m did not become healthy within 2s; see {log}", 16},
  };
  for (const auto& c : cases) {
    std::optional<halyn_inference::reply_caps::ScopedReplyCapLimit> limit;
    if (c.reply_cap_limit) limit.emplace(*c.reply_cap_limit);
    FakeServerWorld world(c.modes, {.start_timeout = c.start_timeout});
    const std::string bin = c.missing_program ? (world.dir() / "no-such-vllm-mlx").string() : world.launcher().string();
    halyn_testing::ScopedEnv program("HALYN_VLLM_MLX_BIN", bin);
    std::string text = c.text;
    text.replace(text.find('{'), text.find('}') - text.find('{') + 1,
                 c.missing_program ? bin : (world.dir() / "logs" / "vllm-mlx-m.log").string());
    EXPECT_EQ(message(world.ensure("m")), "inference failed: " + text) << c.name;
    EXPECT_TRUE(halyn_testing::processes_running_with(world.model_dir("m").string()).empty()) << c.name;
    for (const auto& start : world.records("start")) {
      EXPECT_TRUE(halyn_core::process_group_is_empty(recorded_pid(start, "pgid"))) << c.name;
    }
  }
}

TEST(VllmPool, TheLogFileOfAnyModelIdIsOneOwnerOnlyFileInTheLogsDirectory) {
  FakeServerWorld world;
  const auto served = halyn_core::block_on(world.pool->ensure(FakeServerWorld::kSlashedId, world.model_dir("q")));
  ASSERT_TRUE(served.has_value()) << message(served);
  const auto log = world.dir() / "logs" / "vllm-mlx-vllm-mlx_qwen3.6-35b-a3b_4bit.log";
  EXPECT_EQ(world.dir().entries(), (std::vector<std::string>{"logs", "models", "record.jsonl", "vllm-mlx"}));
  EXPECT_EQ(halyn_testing::mode_of(log), 0600u);
  EXPECT_EQ(halyn_testing::mode_of(world.dir() / "logs"), 0700u);
  EXPECT_NE(halyn_testing::read_file(log).find("fake vllm-mlx serving"), std::string::npos);
}

TEST(VllmPool, LogFileNamesKeepOnlyPlainFileNameBytes) {
  struct Case {
    const char* id;
    const char* name;
  };
  const Case cases[] = {
      {"vllm-mlx/qwen3.6-35b-a3b:4bit", "vllm-mlx-vllm-mlx_qwen3.6-35b-a3b_4bit.log"},
      {"../../etc/passwd", "vllm-mlx-_._.._etc_passwd.log"},
      {".hidden", "vllm-mlx-_hidden.log"},
      {"a b\\c\xc3\xa9", "vllm-mlx-a_b_c__.log"},
      {"", "vllm-mlx-.log"},
  };
  for (const auto& c : cases) EXPECT_EQ(halyn_inference::vllm_pool::detail::server_log_file_name(c.id), c.name) << c.id;
}

// The child's half of the lifeline test: set up by the parent's environment,
// it starts a server, says so, and waits to be killed.
constexpr const char* kLifelineChildDir = "HALYN_TEST_VLLM_LIFELINE_CHILD";

TEST(VllmPoolLifeline, ChildStartsAServerAndWaits) {
  const auto dir = halyn_core::env_value(kLifelineChildDir);
  if (!dir) GTEST_SKIP() << "run by VllmPoolLifeline.KillingTheParentStopsTheServerGroup";
  auto admission = std::make_shared<LocalAdmissionCoordinator>(
      halyn_inference::admission::LocalAdmissionOptions{.allocation_mb = 1000});
  SupervisedVllmServerPool pool(admission, VllmPoolOptions{.logs_dir = std::filesystem::path(*dir) / "logs"});
  const auto served = halyn_core::block_on(pool.ensure("m", std::filesystem::path(*dir) / "models" / "m"));
  // Renamed into place, so that the parent never reads it half written.
  const auto ready = std::filesystem::path(*dir) / "ready";
  std::ofstream(ready.string() + ".partial") << (served ? "ok" : served.error().message);
  std::filesystem::rename(ready.string() + ".partial", ready);
  for (;;) std::this_thread::sleep_for(1s);
}

TEST(VllmPoolLifeline, KillingTheParentStopsTheServerGroup) {
  FakeServerWorld world;
  const auto models = world.model_dir("m");
  halyn_testing::ScopedEnv child_dir(kLifelineChildDir, world.dir().path().string());
  halyn_core::ChildSpec spec;
  spec.argv = {std::filesystem::read_symlink("/proc/self/exe").string(),
               "--gtest_filter=VllmPoolLifeline.ChildStartsAServerAndWaits"};
  spec.log_file = world.dir() / "child.log";
  auto child = halyn_core::ChildProcess::start(std::move(spec));
  ASSERT_TRUE(child.has_value()) << child.error().message;
  // A second test process and its server start slowly on a loaded machine.
  ASSERT_TRUE(halyn_testing::eventually([&] { return std::filesystem::exists(world.dir() / "ready"); }, 180s));
  ASSERT_EQ(halyn_testing::read_file(world.dir() / "ready"), "ok");
  const auto start = world.records("start").at(0);

  ::kill(child->pid(), SIGKILL);
  EXPECT_TRUE(halyn_testing::eventually(
      [&] { return halyn_core::process_group_is_empty(recorded_pid(start, "pgid")); }));
  EXPECT_TRUE(halyn_testing::processes_running_with(models.string()).empty());
}

}  // namespace vllm_pool_test
