// Detection of the coding-agent tools beside its floor, in one run:
// - `detect_with_paths` over a search path holding the four stand-ins of
//   tests/support/fake_coding_agent.py, each answering its version probe at
//   once, beside launching the same four launchers at once from a Python
//   `subprocess.Popen` loop (bench/external_agents_bench.py on the .venv
//   interpreter; HALYN_TEST_PYTHON overrides it). Goal: within 1.5x.
// - The same with Codex's version probe hanging: bounded at about 2 s by
//   the probe's limit.
// The launchers lie in the build tree, outside the scratch prefixes that
// detection skips. Each figure is the min and median of several rounds.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_peer.hpp"
#include "bench_timing.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/external_agents/detection.hpp"

namespace bench {

using halyn_bench::Spread;

constexpr int kRounds = 9;
constexpr int kHangRounds = 3;
constexpr const char* kTools[] = {"claude", "codex", "gemini", "mini-swe-agent"};

void fail_if(bool failed, const char* what) {
  if (!failed) return;
  std::fprintf(stderr, "failed: %s\n", what);
  std::exit(1);
}

// bin/<tool> launchers of the stand-in and the script they answer from.
std::filesystem::path make_tree(const std::filesystem::path& root, const std::string& interpreter,
                                const std::string& fake, bool codex_hangs) {
  const auto bin = root / "bin";
  std::filesystem::create_directories(bin);
  for (const char* tool : kTools) {
    const auto launcher = bin / tool;
    std::ofstream(launcher) << "#!" << interpreter << "\nimport runpy\nrunpy.run_path("
                            << nlohmann::json(fake).dump()
                            << ", init_globals={\"LAUNCHER\": __file__}, run_name=\"__main__\")\n";
    ::chmod(launcher.c_str(), 0755);
  }
  nlohmann::json script = {{"claude", {{"version", "2.0.14 (Claude Code)"}}},
                           {"codex", {{"version", "codex-cli 0.46.0"}}},
                           {"gemini", {{"version", "0.9.0"}}},
                           {"mini-swe-agent", {{"version", "mini-swe-agent version 1.9.1"}}}};
  if (codex_hangs) script["codex"]["commands"] = {{"--version", {{"sleep", 60}}}};
  std::ofstream(root / "script.json") << script.dump();
  return bin;
}

std::vector<double> detect_rounds(const std::filesystem::path& root, const std::filesystem::path& bin, int rounds) {
  ::setenv("FAKE_AGENT_SCRIPT", (root / "script.json").c_str(), 1);
  std::vector<double> seconds;
  for (int round = 0; round <= rounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    auto specs = halyn_core::block_on(halyn_external_agents::detect_with_paths(bin.string(), root));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fail_if(specs.size() != 4, "four tools detected");
    if (round > 0) seconds.push_back(took);  // the first warms up
  }
  return seconds;
}

void print(const char* name, Spread s, Spread floor) {
  std::printf("%-48s %10.1f %10.1f %8.2f\n", name, s.min * 1e3, s.median * 1e3, s.median / floor.median);
}

}  // namespace bench

int main() {
  using namespace bench;
  const std::string root = halyn_bench::source_root();
  const std::string python = halyn_bench::python_interpreter(root);
  const std::string fake = root + "/tests/support/fake_coding_agent.py";
  const std::filesystem::path trees = HALYN_BENCH_TREES;
  std::filesystem::remove_all(trees);
  for (const char* pin : {"HALYN_CLAUDE_CODE_BIN", "HALYN_CODEX_BIN", "HALYN_GEMINI_BIN", "HALYN_MINI_SWE_AGENT_BIN"}) {
    ::unsetenv(pin);
  }

  const auto fast = trees / "fast";
  const auto fast_bin = make_tree(fast, python, fake, false);
  const auto hang = trees / "hang";
  const auto hang_bin = make_tree(hang, python, fake, true);

  std::string launchers;
  for (const char* tool : kTools) launchers += " " + (fast_bin / tool).string();
  ::setenv("FAKE_AGENT_SCRIPT", (fast / "script.json").c_str(), 1);
  auto printed = halyn_bench::run_peer(python + " " + root + "/bench/external_agents_bench.py " +
                                       std::to_string(kRounds) + launchers);
  fail_if(!printed, "the Python peer");
  const Spread floor = halyn_bench::spread_of(nlohmann::json::parse(*printed)["seconds"].get<std::vector<double>>());

  const Spread detect = halyn_bench::spread_of(detect_rounds(fast, fast_bin, kRounds));
  const Spread hanging = halyn_bench::spread_of(detect_rounds(hang, hang_bin, kHangRounds));

  std::printf("%-48s %10s %10s %8s\n", "ms per detection", "min", "median", "x floor");
  print("Python Popen of the four stand-ins (floor)", floor, floor);
  print("detect_with_paths, four fast stand-ins", detect, floor);
  print("detect_with_paths, Codex probe hanging", hanging, floor);
  std::printf("goals: four fast stand-ins within 1.5x of the floor; a hanging probe bounded at about 2000 ms\n");
  std::filesystem::remove_all(trees);
  return 0;
}
