// Named-credential lookups (`resolve_env_or_keychain`) answered by each step
// of the lookup order, beside what each step stands on: the environment
// beside a bare `env_text` (the floor); a 200-entry env file looking up its
// last key beside python-dotenv's `dotenv_values` over the same file (the
// peer, in bench/secret_lookup_bench.py); the store through the fake keychain
// tool beside spawning that tool (the floor of the secret store benchmark).
// Goal: the env-file lookup at least 5x the peer's lookups per second.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_peer.hpp"
#include "bench_timing.hpp"
#include "halyn/core/env.hpp"
#include "halyn/core/json.hpp"
#include "halyn/core/process.hpp"
#include "halyn/secrets/lookup.hpp"
#include "halyn/testing/fake_security.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace {

constexpr int kRounds = 10;
constexpr int kFastLookups = 10000;
constexpr int kStoreLookups = 100;  // per round: 1,000 in all
constexpr int kEnvFileEntries = 200;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "failed: %s\n", what.c_str());
  std::exit(1);
}

std::function<void()> repeated(int times, std::function<void()> one) {
  return [times, one] {
    for (int i = 0; i < times; ++i) one();
  };
}

void print_row(const char* name, halyn_bench::Spread spread, int lookups) {
  std::printf("%-48s %10.3f %10.3f\n", name, spread.min * 1e6 / lookups, spread.median * 1e6 / lookups);
}

void print_ratio(const char* name, halyn_bench::Spread ours, halyn_bench::Spread theirs, const char* goal) {
  std::printf("%-48s %10.2f %10.2f   %s\n", name, ours.min / theirs.min, ours.median / theirs.median, goal);
}

// The env file of the benchmark: a mix of the line forms, the key looked up last.
std::string env_file_text() {
  std::string text = "# provider keys\n";
  for (int i = 0; i < kEnvFileEntries - 1; ++i) {
    switch (i % 4) {
      case 0: text += "KEY_" + std::to_string(i) + "=plain-value-" + std::to_string(i) + "\n"; break;
      case 1: text += "export KEY_" + std::to_string(i) + "=\"quoted value " + std::to_string(i) + "\"\n"; break;
      case 2: text += "KEY_" + std::to_string(i) + "='single quoted'  # note\n"; break;
      case 3: text += "KEY_" + std::to_string(i) + " = spaced-" + std::to_string(i) + "\n"; break;
    }
  }
  text += "BENCH_LAST_KEY=sk-bench-0123456789abcdef\n";
  return text;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  halyn_testing::ScratchDir home;
  halyn_testing::ScopedEnv halyn_home("HALYN_HOME", home.path().string());
  halyn_testing::ScopedEnv agent_id("HALYN_AGENT_ID", nullptr);
  halyn_testing::ScopedEnv agent_token("HALYN_AGENT_TOKEN", nullptr);
  halyn_testing::ScopedEnv variable("BENCH_ENV_KEY", "sk-bench-environment");
  const std::string env_path = (home.path() / "env").string();
  std::ofstream(env_path) << env_file_text();

  std::printf("%-48s %10s %10s\n", "us per lookup", "min", "median");
  {
    std::vector<std::function<void()>> runs = {
        repeated(kFastLookups, [] {
          if (!halyn_secrets::resolve_env_or_keychain("BENCH_ENV_KEY")) die("environment lookup");
        }),
        repeated(kFastLookups, [] {
          if (!halyn_core::env_text("BENCH_ENV_KEY")) die("env_text");
        }),
    };
    auto spreads = halyn_bench::interleaved_spreads(runs, kRounds);
    print_row("environment: resolve_env_or_keychain", spreads[0], kFastLookups);
    print_row("  floor: env_text", spreads[1], kFastLookups);
    print_ratio("  ratio to the floor", spreads[0], spreads[1], "");
  }
  {
    std::vector<std::function<void()>> runs = {repeated(kFastLookups, [] {
      auto value = halyn_secrets::resolve_env_or_keychain("BENCH_LAST_KEY");
      if (!value || value->reveal() != "sk-bench-0123456789abcdef") die("env file lookup");
    })};
    auto ours = halyn_bench::interleaved_spreads(runs, kRounds)[0];
    print_row("env file, last of 200 keys: resolve_env_or_keychain", ours, kFastLookups);
    const std::string root = halyn_bench::source_root();
    constexpr int kPeerLookups = 100;
    auto output = halyn_bench::run_peer(halyn_bench::python_interpreter(root) + " " + root +
                                        "/bench/secret_lookup_bench.py " + env_path + " BENCH_LAST_KEY " +
                                        std::to_string(kPeerLookups) + " " + std::to_string(kRounds));
    if (output) {
      auto seconds = halyn_core::json::Json::parse(*output)["seconds"].get<std::vector<double>>();
      auto theirs = halyn_bench::spread_of(seconds);
      print_row("  peer: python-dotenv dotenv_values", theirs, kPeerLookups);
      // Lookups per second, ours over theirs.
      std::printf("%-48s %10.1f %10.1f   (goal: >= 5)\n", "  speed-up over the peer (x)",
                  (theirs.min / kPeerLookups) / (ours.min / kFastLookups),
                  (theirs.median / kPeerLookups) / (ours.median / kFastLookups));
    }
  }
  {
#if !defined(HALYN_CHECKING_BUILD)
    std::printf("store: skipped (configure the bench tree with -DHALYN_CHECKING_BUILD=ON)\n");
#else
    halyn_testing::FakeSecurityTool tool;
    tool.store(R"({"halyn\nBENCH_STORE_KEY": "sk-bench-store"})");
    halyn_testing::ScopedEnv use("HALYN_TEST_SECURITY_TOOL", tool.wrapper().string());
    halyn_testing::ScopedEnv no_log("FAKE_SECURITY_LOG", nullptr);
    const std::string wrapper = tool.wrapper().string();
    std::vector<std::function<void()>> runs = {
        repeated(kStoreLookups, [] {
          if (!halyn_secrets::resolve_env_or_keychain("BENCH_STORE_KEY")) die("store lookup");
        }),
        repeated(kStoreLookups, [&] {
          auto ran = halyn_core::default_process_runner().run_blocking(halyn_core::ProcessSpec{
              .argv = {wrapper, "find-generic-password", "-s", "halyn", "-a", "BENCH_STORE_KEY", "-g"}});
          if (!ran || !ran->status.success()) die("floor spawn");
        }),
    };
    auto spreads = halyn_bench::interleaved_spreads(runs, kRounds);
    print_row("store (fake keychain tool): resolve_env_or_keychain", spreads[0], kStoreLookups);
    print_row("  floor: spawning the tool", spreads[1], kStoreLookups);
    print_ratio("  ratio to the floor", spreads[0], spreads[1], "");
#endif
  }
  return 0;
}
