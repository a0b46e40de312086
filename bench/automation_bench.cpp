// The osascript runner's own cost: 200 runs of applescript::run_with_args
// against a two-line `sh` double of osascript (it reads its input and prints
// "done"), beside 200 subprocess.run calls of the same double with the same
// script in Python (bench/automation_bench.py), in the same run. Figures are
// milliseconds per run, minimum and median; the ratio is Python's time over
// ours. Goal: a run within 1.2 times Python's. Needs a checking build
// (-DHALYN_CHECKING_BUILD=ON), which runs the double HALYN_TEST_OSASCRIPT_TOOL
// names.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_peer.hpp"
#include "bench_timing.hpp"
#include "halyn/automation/applescript.hpp"
#include "halyn/core/runtime.hpp"

namespace bench {

using halyn_automation::applescript::ScriptLanguage;

constexpr int kRuns = 200;
const std::string kScript = "tell application \"Finder\" to get name of every window\nreturn \"done\"\n";

std::optional<halyn_bench::Spread> python_peer(const std::filesystem::path& double_path,
                                               const std::filesystem::path& script_path) {
  const std::string root = halyn_bench::source_root();
  return halyn_bench::peer_seconds(fmt::format("'{}' '{}/bench/automation_bench.py' '{}' '{}' {}",
                                   halyn_bench::python_interpreter(root), root,
                                   double_path.string(), script_path.string(), kRuns));
}

bool run_once() {
  auto ran = halyn_core::block_on(
      halyn_automation::applescript::run_with_args(kScript, ScriptLanguage::apple_script, {}, std::nullopt));
  return ran && ran->standard_output == "done";
}

int run() {
  const auto directory = std::filesystem::temp_directory_path() / fmt::format("halyn_automation_bench.{}", ::getpid());
  std::filesystem::create_directories(directory);
  const auto double_path = directory / "osascript";
  const auto script_path = directory / "script.applescript";
  std::ofstream(double_path) << "#!/bin/sh\ncat >/dev/null\necho done\n";
  ::chmod(double_path.c_str(), 0700);
  std::ofstream(script_path) << kScript;
  ::setenv("HALYN_TEST_OSASCRIPT_TOOL", double_path.c_str(), 1);

  if (!run_once()) {
    std::fprintf(stderr, "the runner did not reach the double: build with -DHALYN_CHECKING_BUILD=ON\n");
    std::filesystem::remove_all(directory);
    return 1;
  }
  std::vector<double> seconds;
  for (int n = 0; n < kRuns; ++n) {
    const auto start = std::chrono::steady_clock::now();
    if (!run_once()) std::abort();
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  const auto ours = halyn_bench::spread_of(std::move(seconds));
  const auto peer = python_peer(double_path, script_path);
  std::filesystem::remove_all(directory);

  fmt::print("{} runs of a {}-byte script against an sh double of osascript\n", kRuns, kScript.size());
  fmt::print("{:<30} {:>9} {:>9}   {:<26} {:>9} {:>9}   {:>7} {:>7}\n", "ms per run", "min", "median", "peer",
             "min", "median", "peer/ours", "");
  halyn_bench::print_peer_row("applescript::run_with_args", ours, "subprocess.run", peer, 30);
  return 0;
}

}  // namespace bench

int main() { return bench::run(); }
