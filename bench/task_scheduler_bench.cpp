// The watched-file hash of a 100 MB file, streamed, beside `cat file >
// /dev/null` (the floor: reading the bytes once), with throughput and the
// peak resident size of hashing a 10 MB and a 100 MB file; and listing a
// task store of 100 tasks holding 10,000 executions each, beside a Python
// loop that json.loads the same files.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_peer.hpp"
#include "bench_timing.hpp"
#include "halyn/scheduler/executor.hpp"
#include "halyn/scheduler/task.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace {

constexpr int kRounds = 5;
constexpr std::size_t kMegabyte = 1024 * 1024;
constexpr int kTasks = 100;
constexpr int kExecutions = 10'000;

void write_file(const std::filesystem::path& path, std::size_t megabytes) {
  std::string block(kMegabyte, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + (i >> 9));
  std::ofstream out(path, std::ios::binary);
  for (std::size_t i = 0; i < megabytes; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

// The peak resident size in MB while `run` runs once.
template <class F>
double peak_mb(F&& run) {
  halyn_bench::reset_peak();
  run();
  return static_cast<double>(halyn_bench::status_kb("VmHWM")) / 1024.0;
}

}  // namespace

int main() {
  halyn_testing::ScratchDir scratch;
  auto& files = halyn_core::default_file_system();
  const auto big = scratch / "watched-100.bin";
  const auto small = scratch / "watched-10.bin";
  write_file(big, 100);
  write_file(small, 10);

  const auto hashing = halyn_bench::timed_rounds([&] {
    if (!halyn_scheduler::file_hash(files, big)) std::abort();
  }, kRounds);
  const auto reading = halyn_bench::timed_rounds([&] {
    if (!halyn_bench::run_peer(fmt::format("cat {} > /dev/null && echo read", big.string()))) std::abort();
  }, kRounds);
  const double small_mb = peak_mb([&] { (void)halyn_scheduler::file_hash(files, small); });
  const double big_mb = peak_mb([&] { (void)halyn_scheduler::file_hash(files, big); });

  fmt::print("{:<40} {:>9} {:>9}   {:<26} {:>9} {:>9}   {:>7} {:>7}\n", "ms", "min", "median", "peer", "min",
             "median", "min", "median");
  halyn_bench::print_peer_row("file_hash, 100 MB streamed", hashing, "cat file > /dev/null", reading, 40);
  fmt::print("{:<40} {:.0f} MB/s at the median; peak RSS {:.1f} MB hashing 10 MB, {:.1f} MB hashing 100 MB\n", "",
             100.0 / hashing.median, small_mb, big_mb);

  const auto store_dir = scratch / "tasks";
  const halyn_scheduler::TaskStore store(store_dir);
  for (int t = 0; t < kTasks; ++t) {
    halyn_scheduler::Task task = halyn_scheduler::Task::make(fmt::format("task-{}", t), "consolidate memory")
                                     .with_trigger(halyn_scheduler::TaskTrigger::interval, "1h");
    for (int e = 0; e < kExecutions; ++e) {
      task.executions.push_back({.execution_id = fmt::format("{}:int:{}", task.id, e),
                                 .started_at = task.created_at,
                                 .finished_at = task.created_at,
                                 .status = halyn_scheduler::TaskStatus::completed,
                                 .answer = "consolidated 3 facts",
                                 .duration_ms = 12.5});
    }
    if (!store.save(task)) return 1;
  }
  const auto listing = halyn_bench::timed_rounds([&] {
    if (store.list().size() != static_cast<std::size_t>(kTasks)) std::abort();
  }, kRounds);
  std::optional<halyn_bench::Spread> peer;
  const std::string root = halyn_bench::source_root();
  if (auto output = halyn_bench::run_peer(fmt::format("{} {}/bench/task_scheduler_bench.py {} {}",
                                                      halyn_bench::python_interpreter(root), root,
                                                      store_dir.string(), kRounds))) {
    peer = halyn_bench::spread_of(halyn_core::json::Json::parse(*output)["seconds"].get<std::vector<double>>());
  }
  halyn_bench::print_peer_row("TaskStore::list, 100 x 10,000 runs", listing, "python json.load loop", peer, 40);
  return 0;
}
