// The engine's failure-memory files and key leasing.
//
// 1. 1,000 successive `auto_save_outcomes` calls, each after one success
//    (50 model profiles, 10 endpoints x 3 keys), beside the plain loop of
//    one `write_file_atomically` of the same key statistics document: time
//    per call (min, median, p99), bytes written per call, the ratio. Both
//    clocks move one second per call, so outcomes fall due every 60 calls
//    and their ledger lines once a completion is 300 s old, as a busy engine
//    sees them.
// 2. Lease latency (p50, p99) on one endpoint, alone and while another
//    endpoint registers through a resolver that takes 200 ms: registration
//    resolves under the pool's write lock, so every lease that arrives
//    meanwhile waits for it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "halyn/core/atomic_file.hpp"
#include "halyn/core/forwarding_file_system.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/inference/outcome_files.hpp"
#include "halyn/testing/manual_clock.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using halyn_core::SecretText;
using halyn_inference::key_pool::KeyPool;

constexpr int kCalls = 1000;
constexpr int kProfiles = 50;
constexpr int kEndpoints = 10;
constexpr auto kSlowResolve = std::chrono::milliseconds(200);
constexpr int kSlowRegistrations = 5;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "failed: %s\n", what.c_str());
  std::exit(1);
}

template <class T>
T run(boost::asio::awaitable<T> work) {
  return halyn_core::block_on(halyn_core::on_calling_thread(std::move(work)));
}

// Counts the bytes handed to `write`.
class CountingFileSystem final : public halyn_core::ForwardingFileSystem {
 public:
  halyn_core::FsResult<void> write(int fd, std::string_view bytes) override {
    written_ += bytes.size();
    return ForwardingFileSystem::write(fd, bytes);
  }
  std::size_t take() { return std::exchange(written_, 0); }

 private:
  std::size_t written_ = 0;
};

struct Figures {
  double min = 0;
  double median = 0;
  double p99 = 0;
  double max = 0;
};

Figures figures_of(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  return {us.front(), us[us.size() / 2], us[us.size() * 99 / 100], us.back()};
}

double us_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Keys "<name>-a,<name>-b,<name>-c" for every name; names starting with
// "SLOW" take 200 ms, as a secret-store lookup behind a prompt may.
std::optional<SecretText> resolve(std::string_view name) {
  if (name.starts_with("SLOW")) std::this_thread::sleep_for(kSlowResolve);
  std::string n(name);
  return SecretText(n + "-a," + n + "-b," + n + "-c");
}

std::string endpoint(int i) { return "endpoint-" + std::to_string(i); }

void auto_save_against_its_floor() {
  halyn_testing::ScratchDir scratch;
  halyn_testing::ManualWallClock wall;
  halyn_testing::ManualClock monotonic;
  CountingFileSystem fs;
  auto tracker = std::make_shared<halyn_core::AsyncRwLocked<halyn_inference::outcome::OutcomeTracker>>(
      halyn_inference::outcome::OutcomeTracker(wall));
  auto pool = std::make_shared<KeyPool>(resolve, wall);
  for (int e = 0; e < kEndpoints; ++e) run(pool->register_endpoint(endpoint(e), {"KEY_" + std::to_string(e)}));
  halyn_inference::OutcomeFiles files(tracker, pool, scratch.path() / "models", fs, monotonic);
  const auto floor_path = scratch.path() / "floor" / "key_pool_stats.json";
  std::filesystem::create_directories(floor_path.parent_path());

  auto one_success = [&](int i) {
    run([&]() -> boost::asio::awaitable<void> {
      {
        auto t = co_await tracker->write();
        std::string id =
            t->record_start("model-" + std::to_string(i % kProfiles), halyn_inference::outcome::InferenceTask::generate,
                            "bench");
        t->record_complete(id, 120, 400, 80);
      }
      auto lease = co_await pool->lease(endpoint(i % kEndpoints));
      if (!lease) die("lease");
      co_await pool->report_success(endpoint(i % kEndpoints), lease->env_var, 120, 400, 80);
    }());
  };
  // Every model has its profile before the timed calls.
  for (int i = 0; i < kProfiles; ++i) one_success(i);
  run(files.auto_save_outcomes());
  fs.take();

  std::vector<double> save_us, floor_us;
  std::size_t save_bytes = 0, floor_bytes = 0;
  for (int i = 0; i < kCalls; ++i) {
    one_success(i);
    wall.advance(std::chrono::seconds(1));
    monotonic.advance(std::chrono::seconds(1));
    const std::string document = run(pool->stats_document());
    // Rotating order, so neither always follows the other's sync.
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn + i) % 2 == 0) {
        auto start = Clock::now();
        run(files.auto_save_outcomes());
        save_us.push_back(us_since(start));
        save_bytes += fs.take();
      } else {
        auto start = Clock::now();
        if (!halyn_core::write_file_atomically(fs, floor_path, document)) die("floor write");
        floor_us.push_back(us_since(start));
        floor_bytes += fs.take();
      }
    }
  }
  auto save = figures_of(save_us);
  auto floor = figures_of(floor_us);
  std::printf("auto_save_outcomes, %d calls after one success each (%d profiles, %d endpoints x 3 keys)\n", kCalls,
              kProfiles, kEndpoints);
  std::printf("  %-40s %9s %9s %9s %12s\n", "", "min us", "median us", "p99 us", "bytes/call");
  std::printf("  %-40s %9.0f %9.0f %9.0f %12.0f\n", "auto_save_outcomes", save.min, save.median, save.p99,
              static_cast<double>(save_bytes) / kCalls);
  std::printf("  %-40s %9.0f %9.0f %9.0f %12.0f\n", "floor: write_file_atomically(stats)", floor.min, floor.median,
              floor.p99, static_cast<double>(floor_bytes) / kCalls);
  std::printf("  %-40s %9.2f %9.2f %9.2f\n", "ratio", save.min / floor.min, save.median / floor.median,
              save.p99 / floor.p99);
}

// Leases on "busy" arriving one per millisecond for `span`: a lease that
// arrives while an earlier one still waits starts late, and is timed from its
// arrival, as a request of its own would wait.
std::vector<double> paced_leases(KeyPool& pool, std::chrono::milliseconds span) {
  std::vector<double> us;
  const auto start = Clock::now();
  for (auto arrival = start; arrival < start + span; arrival += std::chrono::milliseconds(1)) {
    // Late: timed from the arrival. On time: from the wake-up, so that the
    // sleep's own overshoot is not counted.
    auto from = arrival;
    if (Clock::now() < arrival) {
      std::this_thread::sleep_until(arrival);
      from = Clock::now();
    }
    auto lease = run(pool.lease("busy"));
    us.push_back(us_since(from));
    if (!lease) die("lease");
  }
  return us;
}

void lease_latency_during_slow_registration() {
  halyn_testing::ManualWallClock wall;
  KeyPool pool(resolve, wall);
  run(pool.register_endpoint("busy", {"BUSY"}));
  // Each registration holds the write lock for its 200 ms lookup, then the
  // pool is free for as long: the lock is held half the time.
  const auto span = 2 * kSlowResolve * kSlowRegistrations;

  // The peer: the same arrivals with nothing else on the pool.
  auto alone = paced_leases(pool, span);

  std::thread registrar([&] {
    for (int i = 0; i < kSlowRegistrations; ++i) {
      run(pool.register_endpoint("slow-" + std::to_string(i), {"SLOW_" + std::to_string(i)}));
      std::this_thread::sleep_for(kSlowResolve);
    }
  });
  auto during = paced_leases(pool, span);
  registrar.join();

  auto a = figures_of(alone);
  auto d = figures_of(during);
  auto waited = [](const std::vector<double>& us) {
    return std::count_if(us.begin(), us.end(), [](double t) { return t >= 1000; });
  };
  std::printf("lease on one endpoint, one arrival per ms, alone and while another endpoint registers\n"
              "(%d registrations through a 200 ms resolver, 200 ms apart)\n",
              kSlowRegistrations);
  std::printf("  %-32s %9s %9s %9s %11s %11s %9s\n", "", "leases", "min us", "p50 us", "p99 us", "max us", ">= 1 ms");
  std::printf("  %-32s %9zu %9.1f %9.1f %11.1f %11.1f %9td\n", "alone", alone.size(), a.min, a.median, a.p99, a.max,
              waited(alone));
  std::printf("  %-32s %9zu %9.1f %9.1f %11.1f %11.1f %9td\n", "during the slow registrations", during.size(), d.min,
              d.median, d.p99, d.max, waited(during));
  std::printf("  %-32s %9s %9s %9.2f %11.2f %11.2f\n", "ratio", "", "", d.median / a.median, d.p99 / a.p99,
              d.max / a.max);
}

}  // namespace

int main() {
  auto_save_against_its_floor();
  lease_latency_during_slow_registration();
  return 0;
}
