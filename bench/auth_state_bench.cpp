// The signed-in state's hot path and its locks.
//
// 1. `credential_authority_hint` 100,000 times beside its floor, a plain
//    stat(2) plus open/read/close of the same file. Goal: within 1.5x.
// 2. Two processes each doing 100 `commit_refresh` calls through
//    `with_locked_state_classified` (the in-process queue, then the lock
//    file, polled every 20 ms) over an in-memory store, beside one process
//    doing 200: total time and the longest single wait. No goal: it shows
//    what the polling costs when two processes contend.
// Each row prints min and median over several rounds, the peer in the same
// run; the children are this program run again with "--commit-worker N".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "halyn/auth/authority_hint.hpp"
#include "halyn/auth/state_coordinator.hpp"
#include "halyn/auth/state_lock.hpp"
#include "halyn/core/process.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace {

using namespace halyn_auth::state;
using Clock = std::chrono::steady_clock;

constexpr int kHintReads = 100000;
constexpr int kHintRounds = 7;
constexpr int kCommitRounds = 5;
constexpr int kCommitsEach = 100;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "failed: %s\n", what.c_str());
  std::exit(1);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A document kept in memory: commits pay for the locks and the codec only.
class MemoryStore final : public AuthStateStore {
 public:
  AuthStateResult<std::optional<halyn_core::SecretText>> read(std::string_view key) override {
    auto it = items_.find(std::string(key));
    if (it == items_.end()) return std::optional<halyn_core::SecretText>();
    return std::optional<halyn_core::SecretText>(it->second);
  }
  AuthStateResult<void> publish(std::string_view key, const halyn_core::SecretText& bytes) override {
    items_[std::string(key)] = bytes;
    return {};
  }
  AuthStateResult<void> remove(std::string_view key) override {
    items_.erase(std::string(key));
    return {};
  }
  halyn_core::Result<void, std::string> publish_authority_hint(const AuthStateV2&) override { return {}; }
  void degrade_authority_hint() override {}

 private:
  std::map<std::string, halyn_core::SecretText> items_;
};

// One worker process: `commits` refreshes in a row, each rotating the
// bearer; prints its total time and its longest call, in milliseconds.
int commit_worker(int commits) {
  MemoryStore store;
  AuthStateV2 state;
  ActiveCredentials account;
  account.account_id = "acct-1";
  account.access_token = halyn_core::SecretText("at-0");
  account.refresh_token = halyn_core::SecretText("rt");
  account.api_base = "https://api.example.com";
  state.accounts.push_back(account);
  state.active = account;
  if (!StateCoordinator(store).publish_state(state)) die("seed the worker's document");

  detail::LockedStateOptions options;
  options.queue = &halyn_auth::AUTH_STATE_MUTEX;
  options.store = &store;
  options.fs = &halyn_core::default_file_system();
  options.lock_path = state_lock_path();
  double longest = 0;
  const auto start = Clock::now();
  for (int i = 0; i < commits; ++i) {
    const RefreshCas expected{"acct-1", halyn_core::SecretText("at-" + std::to_string(i)),
                              halyn_core::SecretText("rt")};
    RefreshedTokens refreshed;
    refreshed.access_token = halyn_core::SecretText("at-" + std::to_string(i + 1));
    refreshed.api_base = "https://api.example.com";
    const StateOperation<CasOutcome> commit = [&](StateCoordinator& c) { return c.commit_refresh(expected, refreshed); };
    const auto call = Clock::now();
    auto outcome = halyn_core::block_on(detail::with_locked_state(commit, options));
    longest = std::max(longest, seconds_since(call));
    if (!outcome || *outcome != CasOutcome::committed) die("commit " + std::to_string(i));
  }
  std::printf("%.3f %.3f\n", seconds_since(start) * 1e3, longest * 1e3);
  return 0;
}

struct CommitRun {
  double total_ms = 0;    // from the first start to the last end
  double longest_ms = 0;  // the longest single call of any worker
};

// Starts `workers` worker processes at once, each doing `commits`.
CommitRun run_workers(int workers, int commits) {
  std::vector<halyn_core::ChildProcess> children;
  const auto start = Clock::now();
  for (int i = 0; i < workers; ++i) {
    halyn_core::ChildSpec spec;
    spec.argv = {std::filesystem::read_symlink("/proc/self/exe").string(), "--commit-worker", std::to_string(commits)};
    auto child = halyn_core::ChildProcess::start(std::move(spec));
    if (!child) die("start worker: " + child.error().message);
    children.push_back(std::move(*child));
  }
  CommitRun run;
  for (auto& child : children) {
    auto line = halyn_core::block_on(child.read_line(halyn_core::OutputStream::standard_output));
    if (!line || !*line) die("worker output");
    double total = 0;
    double longest = 0;
    if (std::sscanf((*line)->c_str(), "%lf %lf", &total, &longest) != 2) die("worker line " + **line);
    run.longest_ms = std::max(run.longest_ms, longest);
    (void)halyn_core::block_on(child.wait());
  }
  run.total_ms = seconds_since(start) * 1e3;
  return run;
}

// The spread of `value` over runs, in the run's own unit.
halyn_bench::Spread spread_of(const std::vector<CommitRun>& runs, double CommitRun::*value) {
  std::vector<double> values;
  for (const CommitRun& run : runs) values.push_back(run.*value);
  return halyn_bench::spread_of(std::move(values));
}

// The floor of the hint read: what any reader of the file pays.
void stat_and_read(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) die("stat");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) die("open");
  std::array<char, halyn_auth::authority_hint::kMaxHintBytes + 1> buffer;
  if (::read(fd, buffer.data(), buffer.size()) <= 0) die("read");
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc == 3 && std::string(argv[1]) == "--commit-worker") return commit_worker(std::atoi(argv[2]));

  halyn_testing::ScratchDir home;
  halyn_testing::ScopedEnv halyn_home("HALYN_HOME", home.path().string());
  AuthStateV2 configured;
  configured.generation = 3;
  configured.active.emplace();
  if (!halyn_auth::authority_hint::publish_for_state(configured)) die("publish the hint");
  const std::string hint_path = (home.path() / halyn_auth::authority_hint::kHintFileName).string();
  if (halyn_auth::authority_hint::credential_authority_hint().state !=
      halyn_auth::authority_hint::CredentialAuthorityState::configured)
    die("the hint does not read back");

  std::printf("%-52s %10s %10s\n", "authority hint, us per read", "min", "median");
  std::vector<std::function<void()>> runs = {
      [] {
        for (int i = 0; i < kHintReads; ++i) (void)halyn_auth::authority_hint::credential_authority_hint();
      },
      [&] {
        for (int i = 0; i < kHintReads; ++i) stat_and_read(hint_path);
      },
  };
  const auto spreads = halyn_bench::interleaved_spreads(runs, kHintRounds);
  std::printf("%-52s %10.3f %10.3f\n", "credential_authority_hint", spreads[0].min * 1e6 / kHintReads,
              spreads[0].median * 1e6 / kHintReads);
  std::printf("%-52s %10.3f %10.3f\n", "floor: stat + open/read/close", spreads[1].min * 1e6 / kHintReads,
              spreads[1].median * 1e6 / kHintReads);
  std::printf("%-52s %10.2f %10.2f   goal <= 1.50\n", "ratio hint / floor", spreads[0].min / spreads[1].min,
              spreads[0].median / spreads[1].median);

  std::vector<CommitRun> contended;
  std::vector<CommitRun> alone;
  (void)run_workers(1, 10);  // warm-up
  for (int round = 0; round < kCommitRounds; ++round) {
    contended.push_back(run_workers(2, kCommitsEach));
    alone.push_back(run_workers(1, 2 * kCommitsEach));
  }
  std::printf("\n%-52s %10s %10s\n", "commit_refresh through the locks, ms", "min", "median");
  const auto print = [](const char* name, halyn_bench::Spread spread) {
    std::printf("%-52s %10.1f %10.1f\n", name, spread.min, spread.median);
  };
  print("2 processes x 100 commits: total", spread_of(contended, &CommitRun::total_ms));
  print("2 processes x 100 commits: longest wait", spread_of(contended, &CommitRun::longest_ms));
  print("1 process x 200 commits: total", spread_of(alone, &CommitRun::total_ms));
  print("1 process x 200 commits: longest wait", spread_of(alone, &CommitRun::longest_ms));
  const auto c = spread_of(contended, &CommitRun::total_ms);
  const auto a = spread_of(alone, &CommitRun::total_ms);
  std::printf("%-52s %10.2f %10.2f   no goal\n", "ratio contended / alone (total)", c.min / a.min, c.median / a.median);
  return 0;
}
