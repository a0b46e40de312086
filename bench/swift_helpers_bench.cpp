// A calendar listing through the EventKit helper on a built cache: 200
// calendar::list_calendars calls (the cache key recomputed from the embedded
// source each time, the executable's presence checked, the helper run and its
// 50-calendar reply read), beside 200 subprocess.run calls of the same
// executable with the same environment plus json.loads of its reply in
// Python (bench/swift_helpers_bench.py), in the same run. The helper is the
// replay executable the tests' swiftc double writes. Figures are
// milliseconds per call, minimum and median; the ratio is Python's time over
// ours. Goal: within 1.2 times Python's. Needs a checking build with tests
// (-DHALYN_CHECKING_BUILD=ON -DHALYN_BUILD_TESTS=ON).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_peer.hpp"
#include "bench_timing.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/integrations/calendar/backend.hpp"
#include "halyn/integrations/helpers.hpp"
#include "halyn/testing/fake_macos_tool.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace bench {

namespace json = halyn_core::json;
namespace helpers = halyn_integrations::helpers;

constexpr int kRuns = 200;

std::string listing_reply() {
  json::Json calendars = json::Json::array();
  for (int n = 0; n < 50; ++n) {
    calendars.push_back({{"id", fmt::format("CAL-{:04}", n)},
                         {"title", fmt::format("Calendar {}", n)},
                         {"source", "iCloud"},
                         {"color", "#1BADF8"},
                         {"writable", n % 3 != 0}});
  }
  return json::write(json::Json{{"available", true}, {"backend", "eventkit"}, {"calendars", calendars}});
}

std::optional<halyn_bench::Spread> python_peer(const std::filesystem::path& executable,
                                               const std::filesystem::path& temporary) {
  const std::string root = halyn_bench::source_root();
  return halyn_bench::peer_seconds(fmt::format("'{}' '{}/bench/swift_helpers_bench.py' '{}' '{}' {}",
                                   halyn_bench::python_interpreter(root), root,
                                   executable.string(), temporary.string(), kRuns));
}

int run() {
  halyn_testing::FakeMacosTool swiftc("swiftc");
  halyn_testing::FakeMacosTool codesign("codesign");
  halyn_testing::ScratchDir root;
  halyn_testing::ScopedEnv tmpdir("TMPDIR", root.path().string());
  halyn_testing::ScopedEnv helper_dir("HALYN_NATIVE_HELPER_DIR", (root.path() / "helpers").string());
  const auto replay = swiftc.dir().path() / "replay.json";
  std::ofstream(replay) << json::write(json::Json::array({json::Json{{"stdout", listing_reply()}}}));
  swiftc.script(fmt::format(R"([{{"write_replay":{{"script":"{}","log":"/dev/null"}}}}])", replay.string()));

  const auto check = [] {
    auto listed = halyn_integrations::calendar::list_calendars();
    return listed && listed->calendars.size() == 50;
  };
  if (!check()) {
    std::fprintf(stderr, "the helper was not built: build with -DHALYN_CHECKING_BUILD=ON\n");
    return 1;
  }
  std::vector<double> seconds;
  for (int n = 0; n < kRuns; ++n) {
    const auto start = std::chrono::steady_clock::now();
    if (!check()) std::abort();
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  const auto ours = halyn_bench::spread_of(std::move(seconds));
  const auto executable = helpers::helper_paths(helpers::eventkit_helper(), root.path() / "helpers").executable;
  const auto peer = python_peer(executable, root.path());

  fmt::print("{} calendar listings of 50 calendars ({} reply bytes) on a built helper cache\n", kRuns,
             listing_reply().size());
  fmt::print("{:<30} {:>9} {:>9}   {:<26} {:>9} {:>9}   {:>7} {:>7}\n", "ms per call", "min", "median", "peer",
             "min", "median", "peer/ours", "");
  halyn_bench::print_peer_row("calendar::list_calendars", ours, "subprocess.run+json.loads", peer, 30);
  return 0;
}

}  // namespace bench

int main() { return bench::run(); }
