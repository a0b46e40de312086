// Listing a registry of 10,000 entry files beside a Python loop that
// json.loads the same files, and the schedule-graph analysis of a 100,000-unit
// chain and a 100,000-unit wide graph beside reading the same JSON without
// analysing it (the floor), with the peak resident size of each.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_peer.hpp"
#include "bench_timing.hpp"
#include "halyn/ffi_common/registry.hpp"
#include "halyn/scheduler/graph_schedule.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace {

constexpr int kRounds = 7;
constexpr int kEntries = 10'000;
constexpr int kUnits = 100'000;

template <class F>
halyn_bench::Spread timed(F&& run) {
  run();
  std::vector<double> seconds;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return halyn_bench::spread_of(std::move(seconds));
}

std::string graph_json(bool chain) {
  std::string out = R"({"units":[)";
  for (int i = 0; i < kUnits; ++i) {
    if (i > 0) out += ',';
    if (chain && i > 0) {
      out += fmt::format(R"({{"id":"u{}","duration":1,"depends_on":["u{}"]}})", i, i - 1);
    } else {
      out += fmt::format(R"({{"id":"u{}","duration":{}}})", i, i % 7 + 1);
    }
  }
  return out + "]}";
}

}  // namespace

int main() {
  halyn_testing::ScratchDir scratch;
  const std::string directory = scratch.path().string();
  const halyn_registry::AgentRegistry registry(scratch.path());
  for (int i = 0; i < kEntries; ++i) {
    halyn_registry::AgentEntry entry;
    entry.name = fmt::format("agent-{:05}", i);
    entry.dashboard_url = fmt::format("http://127.0.0.1:{}", 10000 + i);
    entry.pid = static_cast<std::uint32_t>(1000 + i);
    if (!registry.register_entry(entry)) return 1;
  }
  const auto listing = timed([&] {
    if (!halyn_ffi_common::registry::list_agents(directory)) std::abort();
  });
  std::optional<halyn_bench::Spread> peer;
  const std::string root = halyn_bench::source_root();
  if (auto output = halyn_bench::run_peer(fmt::format("{} {}/bench/registry_cadence_bench.py {} {}",
                                                      halyn_bench::python_interpreter(root), root, directory,
                                                      kRounds))) {
    peer = halyn_bench::spread_of(halyn_core::json::Json::parse(*output)["seconds"].get<std::vector<double>>());
  }
  fmt::print("{:<40} {:>9} {:>9}   {:<26} {:>9} {:>9}   {:>7} {:>7}\n", "ms", "min", "median", "peer", "min",
             "median", "min", "median");
  halyn_bench::print_peer_row("list_agents, 10,000 entries", listing, "python json.load loop", peer, 40);

  using halyn_scheduler::graph_schedule::ScheduleGraph;
  for (const bool chain : {true, false}) {
    const std::string text = graph_json(chain);
    const auto floor = timed([&] {
      if (!halyn_core::json::read<ScheduleGraph>(text)) std::abort();
    });
    const auto analysed = timed([&] {
      auto graph = halyn_core::json::read<ScheduleGraph>(text);
      if (!graph) std::abort();
      const std::string written = halyn_core::json::write(halyn_scheduler::graph_schedule::analyze_schedule(*graph));
      if (written.empty()) std::abort();
    });
    const double floor_mb = halyn_bench::peak_mb([&] { (void)halyn_core::json::read<ScheduleGraph>(text); });
    const double analysed_mb = halyn_bench::peak_mb([&] {
      auto graph = halyn_core::json::read<ScheduleGraph>(text);
      (void)halyn_core::json::write(halyn_scheduler::graph_schedule::analyze_schedule(*graph));
    });
    halyn_bench::print_peer_row(chain ? "analyze_schedule, 100,000-unit chain" : "analyze_schedule, 100,000 wide",
                                analysed, "reading only (floor)", floor, 40);
    fmt::print("{:<40} peak RSS {:.1f} MB analysed, {:.1f} MB reading only\n", "", analysed_mb, floor_mb);
  }
  return 0;
}
