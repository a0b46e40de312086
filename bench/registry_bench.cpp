// The model registry's hot paths, each beside a peer in the same run:
// - the catalog snapshot (every row digest and the revision) over the
//   built-in rows, beside Python's json.dumps(sort_keys=True) + hashlib
//   over the same rows (bench/registry_bench.py). Goal: under 5 ms.
// - an availability refresh with secret lookup over the built-in rows, each
//   secret-store existence check answered by the fake keychain tool after
//   50 ms: the queries made and the wall time, beside the floor of one
//   50 ms answer per distinct credential name.
// - the current snapshot of a hub repository of 200 snapshots of 20 files,
//   beside the same search in Python.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_peer.hpp"
#include "bench_timing.hpp"
#include "halyn/core/json.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/process.hpp"
#include "halyn/inference/catalog_identity/catalog_identity.hpp"
#include "halyn/inference/registry/availability.hpp"
#include "halyn/inference/registry/builtin_catalog.hpp"
#include "halyn/inference/registry/snapshot_layout.hpp"
#include "halyn/inference/registry/unified_registry.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"
#if defined(HALYN_CHECKING_BUILD)
#include "halyn/testing/fake_security.hpp"
#endif

namespace {

namespace fs = std::filesystem;
constexpr int kRounds = 20;
constexpr int kRefreshRounds = 3;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "failed: %s\n", what.c_str());
  std::exit(1);
}

void print_ms(const char* name, halyn_bench::Spread spread) {
  std::printf("%-58s %10.3f %10.3f\n", name, spread.min * 1e3, spread.median * 1e3);
}

void print_ratio(const char* name, halyn_bench::Spread ours, halyn_bench::Spread theirs) {
  std::printf("%-58s %10.2f %10.2f\n", name, ours.min / theirs.min, ours.median / theirs.median);
}

std::optional<halyn_bench::Spread> peer(const std::string& mode, const std::string& path, int rounds) {
  const std::string root = halyn_bench::source_root();
  auto output = halyn_bench::run_peer(halyn_bench::python_interpreter(root) + " " + root +
                                      "/bench/registry_bench.py " + mode + " '" + path + "' " +
                                      std::to_string(rounds));
  if (!output) return std::nullopt;
  return halyn_bench::spread_of(halyn_core::json::Json::parse(*output)["seconds"].get<std::vector<double>>());
}

void snapshot_digests(const fs::path& scratch) {
  const auto rows = halyn_inference::registry::builtin_catalog();
  auto exported = halyn_core::json::Json::array();
  for (const auto& row : rows) exported.push_back(halyn_core::json::to_value(row));
  const fs::path file = scratch / "rows.json";
  std::ofstream(file) << exported.dump();

  std::vector<std::function<void()>> runs = {[&] {
    auto snapshot = halyn_inference::catalog_identity::CatalogSnapshot::create(rows);
    if (!snapshot) die(snapshot.error().message);
  }};
  const auto ours = halyn_bench::interleaved_spreads(runs, kRounds)[0];
  std::printf("\ncatalog snapshot over %zu rows (ms)                       %10s %10s\n", rows.size(), "min",
              "median");
  print_ms("  CatalogSnapshot::create (goal: < 5 ms)", ours);
  if (auto theirs = peer("snapshot", file.string(), kRounds)) {
    print_ms("  peer: json.dumps(sort_keys) + hashlib.sha256", *theirs);
    print_ratio("  ratio ours / peer", ours, *theirs);
  }
}

void refresh_with_lookup(const fs::path& scratch) {
#if !defined(HALYN_CHECKING_BUILD)
  (void)scratch;
  std::printf("\navailability refresh: skipped (configure the bench tree with -DHALYN_CHECKING_BUILD=ON)\n");
#else
  halyn_testing::FakeSecurityTool tool;
  halyn_testing::ScopedEnv use("HALYN_TEST_SECURITY_TOOL", tool.wrapper().string());
  halyn_testing::ScopedEnv status("HALYN_TEST_KEYCHAIN_STATUS", nullptr);
  std::vector<std::unique_ptr<halyn_testing::ScopedEnv>> unset;
  for (const char* name : {"ANTHROPIC_API_KEY", "OPENAI_API_KEY", "GOOGLE_API_KEY", "ELEVENLABS_API_KEY",
                           "OPENROUTER_API_KEY", "HALYN_AGENT_ID", "HALYN_KEYCHAIN_PATH"}) {
    unset.push_back(std::make_unique<halyn_testing::ScopedEnv>(name, nullptr));
  }
  std::string answers = "[";
  for (int i = 0; i < 200; ++i) answers += std::string(i ? "," : "") + R"({"sleep": 0.05})";
  tool.script(answers + "]");

  halyn_inference::registry::UnifiedRegistry registry(scratch / "models", scratch / "state",
                                                      halyn_inference::registry::builtin_catalog());
  std::vector<double> seconds;
  std::size_t queries = 0;
  for (int round = 0; round < kRefreshRounds; ++round) {
    const std::size_t before = tool.log().size();
    const auto start = std::chrono::steady_clock::now();
    halyn_inference::registry::refresh_availability_with(registry, false, false, true);
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    queries = tool.log().size() - before;
  }
  const auto ours = halyn_bench::spread_of(seconds);
  std::printf("\navailability refresh with secret lookup over %zu rows (ms)   %10s %10s\n", registry.schemas.size(),
              "min", "median");
  print_ms("  refresh_availability_with, 50 ms per store answer", ours);
  std::printf("  store queries per refresh: %zu (4 credential names, the coding-agent\n"
              "  sign-in, the two OpenRouter entries)\n",
              queries);
  // The floor: the same number of runs of the tool itself, each answering
  // after its 50 ms.
  const std::string wrapper = tool.wrapper().string();
  std::vector<double> spawns;
  for (int round = 0; round < kRefreshRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t q = 0; q < queries; ++q) {
      auto ran = halyn_core::default_process_runner().run_blocking(halyn_core::ProcessSpec{
          .argv = {wrapper, "find-generic-password", "-s", "halyn", "-a", "BENCH_FLOOR_KEY"}});
      if (!ran) die("floor spawn");
    }
    spawns.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  const auto floor = halyn_bench::spread_of(spawns);
  print_ms("  floor: as many runs of the tool, 50 ms each", floor);
  print_ratio("  ratio ours / floor", ours, floor);
#endif
}

void current_snapshot(const fs::path& scratch) {
  const fs::path repo = scratch / "hub" / "models--org--bench";
  for (int s = 0; s < 200; ++s) {
    const fs::path snapshot = repo / "snapshots" / ("rev" + std::to_string(1000 + s));
    fs::create_directories(snapshot);
    for (int f = 0; f < 19; ++f) std::ofstream(snapshot / ("part-" + std::to_string(f) + ".json")) << "{}";
    std::ofstream(snapshot / "model.safetensors") << "w";
  }
  std::vector<std::function<void()>> runs = {[&] {
    if (!halyn_inference::registry::latest_huggingface_repo_snapshot_in(repo)) die("no snapshot");
  }};
  const auto ours = halyn_bench::interleaved_spreads(runs, kRounds)[0];
  std::printf("\ncurrent snapshot, 200 snapshots of 20 files (ms)            %10s %10s\n", "min", "median");
  print_ms("  latest_huggingface_repo_snapshot_in", ours);
  if (auto theirs = peer("latest", repo.string(), kRounds)) {
    print_ms("  peer: os.scandir search", *theirs);
    print_ratio("  ratio ours / peer", ours, *theirs);
  }
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  halyn_testing::ScratchDir scratch;
  halyn_testing::ScopedEnv home("HALYN_HOME", (scratch.path() / "state").string());
  halyn_testing::ScopedEnv hub("HF_HUB_CACHE", (scratch.path() / "hub").string());
  fs::create_directories(scratch.path() / "state");
  snapshot_digests(scratch.path());
  refresh_with_lookup(scratch.path());
  current_snapshot(scratch.path());
  return 0;
}
