// The maker credential with a warm cache: 1,000 `resolve_credential(false)`
// one after another and 1,000 at once, through the process coordinator, its
// flights and the system reader, beside a plain loop of `cached_credential()`
// (the floor: what the reader's cache answer costs without a flight).
//
// Prints, per workload, microseconds per call (min and median over rounds),
// the ratio to the floor, and the reader runs per batch (one per flight: a
// sequential batch runs one per call, a concurrent one one per overlapping
// burst).
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "bench_timing.hpp"
#include "halyn/auth/credential_resolution.hpp"
#include "halyn/core/channel.hpp"
#include "halyn/core/runtime.hpp"

namespace {

namespace asio = boost::asio;
namespace cr = halyn_auth::credential_read;

constexpr int kCalls = 1000;
constexpr int kRounds = 15;

void fail(const char* what) {
  std::fprintf(stderr, "failed: %s\n", what);
  std::exit(1);
}

// A credential that stays in the cache for the whole run (its expiry far
// off); stored again before each batch, as the cache keeps an entry 30 s.
void warm_cache() {
  cr::ResolvedOstrelCredential credential;
  credential.access_token = halyn_core::SecretText("bench-token");
  credential.api_base = "https://api.bench.example";
  credential.expires_at = 4'000'000'000;
  cr::store_resolved_credential(credential);
}

std::uint64_t flights_so_far() {
  auto status = cr::process_coordinator().status();
  return status ? status->flight_id : 0;
}

asio::awaitable<void> sequential() {
  for (int i = 0; i < kCalls; ++i) {
    auto credential = co_await cr::resolve_credential(false);
    if (!credential || !*credential) fail("sequential read");
  }
}

asio::awaitable<void> concurrent() {
  auto [sender, receiver] = halyn_core::make_channel<bool>();
  auto one = [](halyn_core::Sender<bool> done) -> asio::awaitable<void> {
    auto credential = co_await cr::resolve_credential(false);
    done.send(credential && *credential);
  };
  for (int i = 0; i < kCalls; ++i) asio::co_spawn(halyn_core::runtime().executor(), one(sender), asio::detached);
  { auto gone = std::move(sender); }
  int answered = 0;
  while (auto ok = co_await receiver.receive()) {
    if (!*ok) fail("concurrent read");
    ++answered;
  }
  if (answered != kCalls) fail("concurrent answers");
}

}  // namespace

int main() {
  // The override would answer before the cache does.
  ::unsetenv(cr::kAccessTokenEnvVar);
  std::uint64_t sequential_runs = 0;
  std::uint64_t concurrent_runs = 0;
  std::vector<std::function<void()>> runs = {
      [] {
        warm_cache();
        for (int i = 0; i < kCalls; ++i) {
          if (!cr::cached_credential()) fail("floor read");
        }
      },
      [&sequential_runs] {
        warm_cache();
        const std::uint64_t before = flights_so_far();
        halyn_core::block_on(sequential());
        sequential_runs = flights_so_far() - before;
      },
      [&concurrent_runs] {
        warm_cache();
        const std::uint64_t before = flights_so_far();
        halyn_core::block_on(concurrent());
        concurrent_runs = flights_so_far() - before;
      },
  };
  // Each round is one batch of every workload, timed through time_rounds
  // for a short while so that a round holds several batches.
  std::vector<std::vector<double>> per_call(runs.size());
  for (auto& run : runs) run();
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t turn = 0; turn < runs.size(); ++turn) {
      const std::size_t which = (turn + static_cast<std::size_t>(round)) % runs.size();
      const halyn_bench::Timing timing = halyn_bench::time_rounds(runs[which], 0.05);
      per_call[which].push_back(timing.seconds / (static_cast<double>(timing.rounds) * kCalls));
    }
  }
  const char* names[] = {"cached_credential() loop (floor)", "resolve_credential(false), sequential",
                         "resolve_credential(false), 1,000 at once"};
  std::vector<halyn_bench::Spread> spreads;
  for (auto& each : per_call) spreads.push_back(halyn_bench::spread_of(each));
  std::printf("%-44s %10s %10s %9s\n", "us per call", "min", "median", "x floor");
  for (std::size_t i = 0; i < spreads.size(); ++i) {
    std::printf("%-44s %10.3f %10.3f %9.1f\n", names[i], spreads[i].min * 1e6, spreads[i].median * 1e6,
                spreads[i].median / spreads[0].median);
  }
  std::printf("reader runs per batch of %d: sequential %llu, concurrent %llu\n", kCalls,
              static_cast<unsigned long long>(sequential_runs), static_cast<unsigned long long>(concurrent_runs));
  return 0;
}
