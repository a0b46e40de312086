#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <barrier>
#include <fstream>
#include <sstream>
#include <thread>

#include "halyn/core/fault_injection_file_system.hpp"
#include "halyn/core/forwarding_file_system.hpp"
#include "halyn/core/json.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/log.hpp"
#include "halyn/inference/outcome_files.hpp"
#include "halyn/testing/manual_clock.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"
#include "run_awaitable.hpp"

namespace outcome_files_test {

namespace fs = std::filesystem;
using halyn_core::AsyncRwLocked;
using halyn_core::SecretText;
using halyn_inference::OutcomeFiles;
using halyn_inference::key_pool::KeyPool;
using halyn_inference::outcome::InferenceTask;
using halyn_inference::outcome::OutcomeLedgerEntry;
using halyn_inference::outcome::OutcomeTracker;
using halyn_inference::outcome::UnattributedReason;
using halyn_testing::ManualClock;
using halyn_testing::ManualWallClock;
using halyn_testing::ScopedEnv;
using halyn_testing::ScratchDir;
using inference_tests::run_awaitable;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::size_t line_count(const fs::path& path) {
  std::string text = slurp(path);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A tracker, a pool with one endpoint of two keys and the files part over
// a scratch models directory, on hand-moved clocks.
struct Fixture {
  explicit Fixture(halyn_core::FileSystem& fs = halyn_core::default_file_system(), fs::path dir = {})
      : models(dir.empty() ? scratch.path() / "state" / "models" : dir),
        tracker(std::make_shared<AsyncRwLocked<OutcomeTracker>>(OutcomeTracker(wall))),
        pool(std::make_shared<KeyPool>(
            [](std::string_view name) -> std::optional<SecretText> {
              if (name == "OPENAI_API_KEY") return SecretText("sk-secret-one,sk-secret-two");
              return std::nullopt;
            },
            wall)),
        files(tracker, pool, models, fs, mono) {}

  static boost::asio::awaitable<void> record_failed_call(halyn_inference::SharedOutcomeTracker tracker,
                                                        std::string text) {
    auto w = co_await tracker->write();
    auto id = w->record_start("m", InferenceTask::generate, "routed");
    w->record_failure(id, text);
  }
  void fail_one(std::string_view text) { run_awaitable(record_failed_call(tracker, std::string(text))); }

  ScratchDir scratch;
  ManualWallClock wall;
  ManualClock mono;
  fs::path models;
  halyn_inference::SharedOutcomeTracker tracker;
  std::shared_ptr<KeyPool> pool;
  OutcomeFiles files;
};

TEST(LedgerLines, Goldens) {
  OutcomeLedgerEntry base;
  base.trace_id = "t-1-1";
  base.model_id = "m";
  base.task = InferenceTask::code;
  base.routing_reason = "r";
  base.latency_ms = 5;
  base.input_tokens = 1;
  base.output_tokens = 2;
  base.halyn_version = "v";
  base.timestamp = 9;
  auto failed = base;
  failed.success = false;
  failed.quality = 0.0;
  failed.error = "bad \"x\"";
  auto cached = base;
  cached.cache_read_input_tokens = 3;
  cached.success = true;
  auto attributed = base;
  attributed.error = "e";
  attributed.attribution = UnattributedReason::resource_blocked;
  const struct {
    OutcomeLedgerEntry entry;
    std::string line;
  } cases[] = {
      {base,
       R"({"trace_id":"t-1-1","model_id":"m","task":"code","routing_reason":"r","latency_ms":5,"input_tokens":1,)"
       R"("output_tokens":2,"halyn_version":"v","timestamp":9})"},
      {failed,
       R"({"trace_id":"t-1-1","model_id":"m","task":"code","routing_reason":"r","latency_ms":5,"input_tokens":1,)"
       R"("output_tokens":2,"success":false,"quality":0.0,"error":"bad \"x\"","halyn_version":"v","timestamp":9})"},
      {cached,
       R"({"trace_id":"t-1-1","model_id":"m","task":"code","routing_reason":"r","latency_ms":5,"input_tokens":1,)"
       R"("output_tokens":2,"cache_read_input_tokens":3,"success":true,"halyn_version":"v","timestamp":9})"},
      {attributed,
       R"({"trace_id":"t-1-1","model_id":"m","task":"code","routing_reason":"r","latency_ms":5,"input_tokens":1,)"
       R"("output_tokens":2,"error":"e","attribution":"resource_blocked","halyn_version":"v","timestamp":9})"},
  };
  for (const auto& c : cases) EXPECT_EQ(halyn_inference::outcome::ledger_line(c.entry), c.line);
}

TEST(OutcomeFiles, FirstSaveWritesAllThree) {
  Fixture f;
  run_awaitable(f.pool->register_endpoint("openai", {"OPENAI_API_KEY"}));
  f.fail_one("garbled");
  halyn_core::log::ScopedCapture capture;
  run_awaitable(f.files.auto_save_outcomes());
  EXPECT_TRUE(capture.sink().events().empty());

  EXPECT_EQ(line_count(f.files.ledger_path()), 1u);
  struct stat st {};
  ASSERT_EQ(::stat(f.files.ledger_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(f.models / "outcome_profiles.json.tmp"));

  const std::string profiles = slurp(f.files.profiles_path());
  EXPECT_EQ(profiles.substr(0, 22), "[\n  {\n    \"model_id\": ");
  auto parsed = halyn_core::json::read<halyn_core::json::Json>(profiles);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 1u);
  EXPECT_EQ((*parsed)[0]["fail_count"], 1u);
  EXPECT_EQ((*parsed)[0]["task_stats"]["generate"]["failures"], 1u);

  const std::string stats = slurp(f.files.key_pool_stats_path());
  EXPECT_EQ(stats.find("sk-secret"), std::string::npos);
  EXPECT_NE(stats.find("\"env_var\": \"OPENAI_API_KEY[1]\""), std::string::npos);
  EXPECT_EQ(stats.find("in_flight"), std::string::npos);
}

TEST(OutcomeFiles, ExistingLedgerKeepsItsPermissions) {
  Fixture f;
  fs::create_directories(f.models);
  { std::ofstream(f.files.ledger_path()) << ""; }
  ::chmod(f.files.ledger_path().c_str(), 0640);
  f.fail_one("garbled");
  run_awaitable(f.files.auto_save_outcomes());
  struct stat st {};
  ASSERT_EQ(::stat(f.files.ledger_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(line_count(f.files.ledger_path()), 1u);
}

TEST(OutcomeFiles, EmptyDocuments) {
  Fixture f;
  ManualWallClock wall;
  OutcomeTracker empty(wall);
  ASSERT_TRUE(empty.save_to_file(halyn_core::default_file_system(), f.files.profiles_path()));
  EXPECT_EQ(slurp(f.files.profiles_path()), "[]");
  ASSERT_TRUE(run_awaitable(f.files.save_key_pool_stats()));
  EXPECT_EQ(slurp(f.files.key_pool_stats_path()), "{}");
}

TEST(OutcomeFiles, DueRule) {
  Fixture f;
  run_awaitable(f.pool->register_endpoint("openai", {"OPENAI_API_KEY"}));
  f.fail_one("garbled");
  run_awaitable(f.files.auto_save_outcomes());
  ASSERT_EQ(line_count(f.files.ledger_path()), 1u);

  // 10 s after a save that wrote: outcomes wait, statistics are rewritten.
  f.mono.advance(std::chrono::seconds(10));
  f.fail_one("garbled");
  run_awaitable(f.pool->lease("openai"));
  run_awaitable(f.files.auto_save_outcomes());
  EXPECT_EQ(line_count(f.files.ledger_path()), 1u);
  EXPECT_NE(slurp(f.files.key_pool_stats_path()).find("\"total_requests\": 1"), std::string::npos);

  f.mono.advance(std::chrono::seconds(50));
  run_awaitable(f.files.auto_save_outcomes());
  EXPECT_EQ(line_count(f.files.ledger_path()), 2u);

  // A save that wrote nothing leaves the next call due at once.
  f.mono.advance(std::chrono::seconds(60));
  run_awaitable(f.files.auto_save_outcomes());
  f.fail_one("garbled");
  run_awaitable(f.files.auto_save_outcomes());
  EXPECT_EQ(line_count(f.files.ledger_path()), 3u);
}

TEST(OutcomeFiles, NoLedgerVariableDiscardsEntriesAndKeepsProfiles) {
  ScopedEnv off("HALYN_NO_OUTCOME_LEDGER", "");
  Fixture f;
  f.fail_one("garbled");
  run_awaitable(f.files.auto_save_outcomes());
  EXPECT_FALSE(fs::exists(f.files.ledger_path()));
  EXPECT_TRUE(fs::exists(f.files.profiles_path()));
  EXPECT_TRUE(f.tracker->try_read().value()->ledger().empty());
}

TEST(OutcomeFiles, OffloadWorkerWritesNothing) {
  ScopedEnv worker("HALYN_INFERENCE_WORKER", "");
  Fixture f;
  f.fail_one("garbled");
  run_awaitable(f.files.auto_save_outcomes());
  EXPECT_FALSE(fs::exists(f.models));
}

TEST(OutcomeFiles, FailuresAreOnlyDebugLines) {
  const struct {
    std::string name;
    std::optional<halyn_core::FsCall> fault;
    bool unwritable_dir;
    std::vector<std::string> messages;
  } cases[] = {
      {"unwritable directory", std::nullopt, true,
       {"auto-save outcomes failed: ", "auto-save key pool stats failed: "}},
      {"failed rename", halyn_core::FsCall::rename, false, {"auto-save outcomes failed: "}},
      {"failed write", halyn_core::FsCall::write, false, {"auto-save outcomes failed: "}},
  };
  for (const auto& c : cases) {
    ScratchDir root;
    halyn_core::FaultInjectionFileSystem faulty(root.path());
    fs::path dir = root.path() / "models";
    if (c.unwritable_dir) {
      std::ofstream(root.path() / "file") << "x";
      dir = root.path() / "file" / "models";
    }
    Fixture f(faulty, dir);
    f.fail_one("garbled");
    if (c.fault) faulty.inject({.call = *c.fault, .nth = 1});
    halyn_core::log::ScopedCapture capture;
    run_awaitable(f.files.auto_save_outcomes());
    auto events = capture.sink().events();
    ASSERT_EQ(events.size(), c.messages.size()) << c.name;
    for (std::size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i].level, halyn_core::log::Level::debug);
      EXPECT_EQ(events[i].target, "halyn_inference");
      EXPECT_EQ(events[i].message.substr(0, c.messages[i].size()), c.messages[i]) << c.name;
    }
    if (c.fault == halyn_core::FsCall::rename) {
      EXPECT_TRUE(fs::exists(dir / "outcome_profiles.json.tmp"));
      EXPECT_TRUE(f.tracker->try_read().value()->dirty());
    }
  }
}

TEST(OutcomeFiles, KeyedUrlReachesTheLedgerRedacted) {
  Fixture f;
  f.fail_one("HTTP error: https://generativelanguage.example/v1/models/g:generateContent?key=AIzaTEST&alt=sse");
  run_awaitable(f.files.auto_save_outcomes());
  const std::string ledger = slurp(f.files.ledger_path());
  EXPECT_NE(ledger.find("?key=REDACTED&alt=sse"), std::string::npos);
  EXPECT_EQ(ledger.find("AIzaTEST"), std::string::npos);
}

// After each rename of the statistics file the file is parsed whole, while
// three other tasks keep saving.
class ParsingAfterRename final : public halyn_core::ForwardingFileSystem {
 public:
  explicit ParsingAfterRename(fs::path target) : target_(std::move(target)) {}
  halyn_core::FsResult<void> rename(int from_directory, const fs::path& from, int to_directory,
                                    const fs::path& to) override {
    auto renamed = ForwardingFileSystem::rename(from_directory, from, to_directory, to);
    if (renamed && to == target_) {
      auto parsed = halyn_core::json::read<halyn_core::json::Json>(slurp(target_));
      if (!parsed || !parsed->is_object()) torn_.fetch_add(1);
      parsed_.fetch_add(1);
    }
    return renamed;
  }
  std::atomic<int> torn_{0};
  std::atomic<int> parsed_{0};

 private:
  fs::path target_;
};

TEST(KeyPoolStats, ConcurrentSavesNeverTear) {
  ScratchDir scratch;
  ManualWallClock wall;
  const fs::path path = scratch.path() / "models" / "key_pool_stats.json";
  ParsingAfterRename parsing(path);
  KeyPool pool(
      [](std::string_view name) -> std::optional<SecretText> {
        return SecretText(std::string(name) + "-a," + std::string(name) + "-b," + std::string(name) + "-c");
      },
      wall);
  for (int e = 0; e < 10; ++e) run_awaitable(pool.register_endpoint("endpoint-" + std::to_string(e), {"K" + std::to_string(e)}));
  constexpr int kTasks = 4;
  constexpr int kSaves = 200;
  std::barrier start(kTasks);
  std::atomic<int> failures{0};
  std::vector<std::thread> tasks;
  for (int t = 0; t < kTasks; ++t) {
    tasks.emplace_back([&] {
      start.arrive_and_wait();
      for (int i = 0; i < kSaves; ++i) {
        if (!run_awaitable(pool.save_stats(parsing, path))) failures.fetch_add(1);
      }
    });
  }
  for (auto& t : tasks) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(parsing.parsed_.load(), kTasks * kSaves);
  EXPECT_EQ(parsing.torn_.load(), 0);
  EXPECT_EQ(slurp(path).find("-a"), std::string::npos);
}

}  // namespace outcome_files_test
