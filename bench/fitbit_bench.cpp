// A Fitbit activity listing of 92 days (halyn_health::activity: the token
// resolved, a client built and one GET made per day, each reply mapped)
// against the scripted HTTP server answering every day after 50 ms, beside
// the floor of 92 x 50 ms = 4.6 s and beside the same 92 requests made one
// after another with Python's urllib.request (bench/fitbit_bench.py), in
// the same run. Figures are seconds per listing, minimum and median over
// the rounds. Goal: within 10% of the floor. Needs a checking build with
// tests (-DHALYN_CHECKING_BUILD=ON -DHALYN_BUILD_TESTS=ON).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_peer.hpp"
#include "bench_timing.hpp"
#include "halyn/core/calendar_date.hpp"
#include "halyn/core/json.hpp"
#include "halyn/health/fitbit.hpp"
#include "halyn/health/health.hpp"
#include "halyn/testing/fake_http.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace bench {

using halyn_core::json::Json;
using namespace std::chrono;

constexpr int kDays = halyn_health::kMaxActivityDays;
constexpr int kDelayMs = 50;
constexpr int kRounds = 5;
constexpr const char* kToken = "bench-token";

int run() {
  const auto& server = halyn_testing::FakeHttp::fresh();
  halyn_testing::ScratchDir home;
  halyn_testing::ScopedEnv halyn_home("HALYN_HOME", home.path().string());
  halyn_testing::ScopedEnv token("HALYN_FITBIT_TOKEN", kToken);
  halyn_testing::ScopedEnv origin("HALYN_TEST_FITBIT_ORIGIN", server.http_url());

  const auto first = sys_days(year_month_day{year(2024), month(1), day(1)});
  Json routes = Json::object();
  Json paths = Json::array();
  for (int i = 0; i < kDays; ++i) {
    const std::string path = halyn_health::fitbit::activity_path(year_month_day(first + days(i)));
    routes["GET " + path] = {{"delay_ms", kDelayMs},
                             {"json", {{"summary", {{"steps", 1000 + i}, {"activityCalories", 300.5},
                                                    {"fairlyActiveMinutes", 10}, {"veryActiveMinutes", 5},
                                                    {"lightlyActiveMinutes", 120}, {"restingHeartRate", 60}}}}}};
    paths.push_back(path);
  }
  server.script(routes);

  const auto listing = [&] {
    return halyn_health::activity(year_month_day(first), year_month_day(first + days(kDays - 1)));
  };
  const auto warm = listing();
  if (!warm.available || warm.days.size() != static_cast<std::size_t>(kDays)) {
    std::fprintf(stderr, "the listing failed (%s): build with -DHALYN_CHECKING_BUILD=ON\n",
                 warm.reason.value_or("").c_str());
    return 1;
  }
  std::vector<double> seconds;
  for (int n = 0; n < kRounds; ++n) {
    const auto start = steady_clock::now();
    if (listing().days.size() != static_cast<std::size_t>(kDays)) std::abort();
    seconds.push_back(duration<double>(steady_clock::now() - start).count());
  }
  const auto ours = halyn_bench::spread_of(std::move(seconds));

  halyn_testing::ScratchDir scratch;
  const auto paths_file = scratch.path() / "paths.json";
  std::FILE* out = std::fopen(paths_file.c_str(), "w");
  std::fputs(paths.dump().c_str(), out);
  std::fclose(out);
  const std::string root = halyn_bench::source_root();
  const auto peer = halyn_bench::peer_seconds(fmt::format("'{}' '{}/bench/fitbit_bench.py' '{}' '{}' {} {}",
                                                          halyn_bench::python_interpreter(root), root,
                                                          server.http_url(), paths_file.string(), kToken, kRounds));

  const double floor = kDays * kDelayMs / 1e3;
  fmt::print("Fitbit activity over {} days, each answered after {} ms (floor {:.3f} s), {} rounds\n", kDays,
             kDelayMs, floor, kRounds);
  fmt::print("{:<30} {:>9} {:>9}   {:<26} {:>9} {:>9}   {:>7} {:>7}\n", "ms per listing", "min", "median", "peer",
             "min", "median", "peer/ours", "");
  halyn_bench::print_peer_row("halyn_health::activity", ours, "urllib.request x 92", peer, 30);
  fmt::print("ours over the floor: min {:.3f}x, median {:.3f}x (goal: at most 1.100x)\n", ours.min / floor,
             ours.median / floor);
  if (peer) {
    fmt::print("peer over the floor: min {:.3f}x, median {:.3f}x\n", peer->min / floor, peer->median / floor);
  }
  return 0;
}

}  // namespace bench

int main() { return bench::run(); }
