// Event log and journal writer, on the disk of the working directory (run it
// from the build tree: tmpfs turns every sync into a no-op and proves
// nothing, so the file system type is printed first).
//
// Asynchronous path: 100,000 appends with hashing off and on, journal
// attached, without a cap and with cap 5,000: events/s and the appender's p99
// latency, compactions counted and timed apart, and how far the writer falls
// behind (from the last append until the drop has drained every row). Then
// the writer alone, appended to with and without a second thread submitting
// critical rows, paced below the writer's rate: the appender's p99 must not
// move with the syncs.
//
// Critical path: one producer submitting critical rows and waiting for each
// answer, beside a plain write + fdatasync loop of the same bytes on the same
// file system. Target: at least 50% of the plain loop's rows/s. Every
// critical row walks the journal's directory chain twice, so the directory's
// depth is printed beside the figures; the path is measured once more in a
// fresh directory under /var/tmp ("journal-depth" figures) when that is on
// the build tree's file system. Before each, the same rows on a file system
// whose syncs are no-ops show what the writer's checks and the two thread
// hand-offs cost by themselves.
#include "bench_timing.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "halyn/core/forwarding_file_system.hpp"
#include "halyn/core/record.hpp"
#include "halyn/eventlog/event_log.hpp"
#include "halyn/eventlog/journal_writer.hpp"

namespace bench {

using Clock = std::chrono::steady_clock;
using halyn_eventlog::EventKind;
using halyn_eventlog::EventLog;
using halyn_eventlog::JournalWriter;

constexpr int kEvents = 100'000;
constexpr std::size_t kCap = 5'000;

double us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double p99_us(std::vector<Clock::duration> latencies) {
  if (latencies.empty()) return 0;
  auto at = latencies.begin() + static_cast<std::ptrdiff_t>(latencies.size() * 99 / 100);
  std::nth_element(latencies.begin(), at, latencies.end());
  return us(*at);
}

std::string file_system_type(const std::filesystem::path& dir) {
  struct statfs fs {};
  if (::statfs(dir.c_str(), &fs) != 0) return "unknown";
  switch (static_cast<unsigned long>(fs.f_type)) {
    case TMPFS_MAGIC: return "tmpfs (syncs are no-ops: figures prove nothing)";
    case EXT4_SUPER_MAGIC: return "ext4";
    case XFS_SUPER_MAGIC: return "xfs";
    case BTRFS_SUPER_MAGIC: return "btrfs";
    case OVERLAYFS_SUPER_MAGIC: return "overlayfs";
    default: return fmt::format("0x{:x}", static_cast<unsigned long>(fs.f_type));
  }
}

halyn_core::json::JsonMap event_data(int n) {
  return {{"n", n}, {"tool", "search"}, {"note", "a row of about the size an engine step writes"}};
}

void async_path(const std::filesystem::path& dir, bool hashed, std::optional<std::size_t> cap) {
  const auto journal = dir / fmt::format("async-{}-{}.jsonl", hashed, cap.value_or(0));
  std::vector<Clock::duration> latencies;
  std::vector<Clock::duration> compactions;
  latencies.reserve(kEvents);
  Clock::duration lag{};
  Clock::duration total{};
  {
    EventLog log;
    log.set_hash_chain(hashed);
    log.set_max_events(cap);
    log.attach_journal(journal);
    const auto start = Clock::now();
    for (int n = 0; n < kEvents; ++n) {
      const auto before_lines = log.journal_lines();
      const auto t0 = Clock::now();
      log.append(EventKind::action_succeeded, {.action_id = "a1", .proposal_id = "p1"}, event_data(n));
      const auto took = Clock::now() - t0;
      (log.journal_lines() <= before_lines ? compactions : latencies).push_back(took);
    }
    total = Clock::now() - start;
    const auto drain = Clock::now();
    log = EventLog();
    lag = Clock::now() - drain;
  }
  Clock::duration compacting{};
  for (auto c : compactions) compacting += c;
  std::printf("async  hash %-3s cap %-5s %9.0f events/s  p99 %7.2f us  compactions %3zu (%8.1f ms total, %7.1f ms "
              "each)  writer behind %7.1f ms\n",
              hashed ? "on" : "off", cap ? std::to_string(*cap).c_str() : "none", kEvents / std::chrono::duration<double>(total).count(),
              p99_us(latencies), compactions.size(), ms(compacting),
              compactions.empty() ? 0.0 : ms(compacting) / static_cast<double>(compactions.size()), ms(lag));
  std::filesystem::remove(journal);
}

std::string event_row(int n) {
  halyn_eventlog::Event event{.kind = EventKind::action_succeeded,
                              .action_id = "a1",
                              .proposal_id = "p1",
                              .data = event_data(n),
                              .timestamp = halyn_core::DateTime::now()};
  return halyn_core::json::write(event);
}

// Paced below the writer's own rate, so that critical rows are synced all
// along instead of queueing behind a backlog.
void appender_beside_syncs(const std::filesystem::path& dir, bool with_critical) {
  constexpr int kRows = 10'000;
  constexpr auto kPace = std::chrono::microseconds(500);
  const auto journal = dir / fmt::format("beside-{}.jsonl", with_critical);
  std::vector<std::string> rows;
  for (int n = 0; n < kRows; ++n) rows.push_back(event_row(n));
  std::vector<Clock::duration> latencies;
  latencies.reserve(kRows);
  std::atomic<int> critical_rows{0};
  {
    JournalWriter writer = JournalWriter::spawn(journal);
    std::atomic<bool> stop{false};
    std::optional<std::thread> submitter;
    if (with_critical) {
      submitter.emplace([&] {
        for (int n = 0; !stop.load(); ++n) {
          if (writer.append_critical(fmt::format(R"({{"critical":{}}})", n))) ++critical_rows;
        }
      });
    }
    const auto start = Clock::now();
    for (int n = 0; n < kRows; ++n) {
      std::this_thread::sleep_until(start + n * kPace);
      const auto t0 = Clock::now();
      writer.append(std::move(rows[n]));
      latencies.push_back(Clock::now() - t0);
    }
    stop = true;
    if (submitter) submitter->join();
  }
  std::printf("writer appender, 2,000 rows/s, %-26s p99 %7.2f us  (critical rows synced meanwhile: %d)\n",
              with_critical ? "critical rows beside" : "alone", p99_us(latencies), critical_rows.load());
  std::filesystem::remove(journal);
}

// Components of an absolute path, as the private-file walk opens them.
std::size_t path_depth(const std::filesystem::path& dir) {
  std::size_t depth = 0;
  for (const auto& part : dir.relative_path()) depth += !part.empty() && part != ".";
  return depth;
}

std::optional<dev_t> device_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_dev;
}

// A fresh directory `eventlog-bench-XXXXXX` inside `parent`.
std::optional<std::filesystem::path> fresh_directory(const std::filesystem::path& parent) {
  std::string pattern = (parent / "eventlog-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  return std::filesystem::path(pattern);
}

// Rows of one size, each text different: the writer never writes a critical
// text twice.
std::string sized_row(int n) {
  return fmt::format(R"({{"kind":"action_succeeded","seq":{:010},"data":{{"note":"{}"}}}})", n, std::string(120, 'x'));
}

// Rows per second of `append` over `window`.
template <class Append>
double rows_per_second(std::chrono::milliseconds window, int& n, Append&& append) {
  int rows = 0;
  const auto start = Clock::now();
  while (Clock::now() - start < window) {
    append(n++);
    ++rows;
  }
  return rows / std::chrono::duration<double>(Clock::now() - start).count();
}

// The two loops take turns in short windows, so that both see the same state
// of the disk (its speed drifts by tenfold when other work shares it); each
// round's ratio compares neighbours, and min/median are printed.
void critical_path(const std::filesystem::path& dir, const char* label) {
  constexpr int kRounds = 15;
  constexpr std::chrono::milliseconds kWindow{200};
  const auto journal = dir / "critical.jsonl";
  const auto plain_path = dir / "plain.jsonl";
  JournalWriter writer = JournalWriter::spawn(journal);
  const int fd = ::open(plain_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  auto critical_row = [&](int n) {
    if (!writer.append_critical(sized_row(n))) std::abort();
  };
  auto plain_row = [&](int n) {
    const std::string line = sized_row(n) + "\n";
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) || ::fdatasync(fd) != 0) {
      std::abort();
    }
  };
  std::vector<double> critical, plain, ratio;
  int n = 0;
  for (int round = 0; round < kRounds; ++round) {
    critical.push_back(rows_per_second(kWindow, n, critical_row));
    plain.push_back(rows_per_second(kWindow, n, plain_row));
    ratio.push_back(critical.back() / plain.back());
  }
  ::close(fd);
  auto min_median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return std::pair{v.front(), v[v.size() / 2]};
  };
  const auto [critical_min, critical_median] = min_median(critical);
  const auto [plain_min, plain_median] = min_median(plain);
  const auto [ratio_min, ratio_median] = min_median(ratio);
  std::printf("%s: critical rows %6.0f/%6.0f rows/s   plain write+fdatasync %6.0f/%6.0f rows/s (min/median of %d "
              "rounds)\n",
              label, critical_min, critical_median, plain_min, plain_median, kRounds);
  std::printf("%s: ratio of neighbouring windows min %.0f%% median %.0f%% (target >= 50%%), journal directory depth "
              "%zu\n",
              label, 100 * ratio_min, 100 * ratio_median, path_depth(dir));
  std::filesystem::remove(journal);
  std::filesystem::remove(plain_path);
}

// The process's file system with every sync a no-op: what a critical row
// then costs is the writer's own checks and writes and the two thread
// hand-offs (submitter to writer, answer back).
class UnsyncedFileSystem final : public halyn_core::ForwardingFileSystem {
 public:
  halyn_core::FsResult<void> sync(int) override { return {}; }
};

// The critical path with syncs taken out, split at the moment the writer
// thread picks the row up: median and p90 of each part.
void critical_overhead(const std::filesystem::path& dir, const char* label) {
  constexpr int kRows = 5'000;
  UnsyncedFileSystem unsynced;
  std::atomic<Clock::rep> picked_up{0};
  JournalWriter writer = JournalWriter::spawn(
      dir / "overhead.jsonl",
      {.file_system = &unsynced, .before_row = [&] { picked_up = Clock::now().time_since_epoch().count(); }});
  std::vector<double> to_writer, to_answer, whole;
  for (int n = 0; n < kRows; ++n) {
    const auto t0 = Clock::now();
    if (!writer.append_critical(sized_row(n))) std::abort();
    const auto t1 = Clock::now();
    const Clock::time_point picked{Clock::duration{picked_up.load()}};
    to_writer.push_back(us(picked - t0));
    to_answer.push_back(us(t1 - picked));
    whole.push_back(us(t1 - t0));
  }
  auto median_p90 = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return std::pair{v[v.size() / 2], v[v.size() * 9 / 10]};
  };
  const auto [whole_median, whole_p90] = median_p90(whole);
  const auto [writer_median, writer_p90] = median_p90(to_writer);
  const auto [answer_median, answer_p90] = median_p90(to_answer);
  std::printf("%s: critical row without syncs %6.1f/%6.1f us (median/p90): submit to writer %6.1f/%6.1f us, writer "
              "to answer %6.1f/%6.1f us\n",
              label, whole_median, whole_p90, writer_median, writer_p90, answer_median, answer_p90);
  std::filesystem::remove(dir / "overhead.jsonl");
}

}  // namespace bench

// With the argument "critical" only the critical path runs (for profiling it).
int main(int argc, char** argv) {
  const bool critical_only = argc > 1 && std::string_view(argv[1]) == "critical";
  const auto made = bench::fresh_directory(std::filesystem::current_path());
  if (!made) return 1;
  const std::filesystem::path dir = *made;
  std::printf("directory %s on %s, depth %zu\n", dir.c_str(), bench::file_system_type(dir).c_str(),
              bench::path_depth(dir));
  if (!critical_only) {
    for (bool hashed : {false, true}) {
      for (std::optional<std::size_t> cap : {std::optional<std::size_t>{}, std::optional<std::size_t>{bench::kCap}}) {
        bench::async_path(dir, hashed, cap);
      }
    }
    bench::appender_beside_syncs(dir, false);
    bench::appender_beside_syncs(dir, true);
  }
  bench::critical_overhead(dir, "build-tree");
  bench::critical_path(dir, "build-tree");
  std::filesystem::remove_all(dir);

  const std::filesystem::path shallow_parent = "/var/tmp";
  const auto tree_device = bench::device_of(std::filesystem::current_path());
  const auto shallow_device = bench::device_of(shallow_parent);
  std::printf("devices: build tree %lld, %s %lld\n", tree_device ? static_cast<long long>(*tree_device) : -1LL,
              shallow_parent.c_str(), shallow_device ? static_cast<long long>(*shallow_device) : -1LL);
  if (!tree_device || tree_device != shallow_device) {
    std::printf("journal-depth: skipped, %s is not on the build tree's file system\n", shallow_parent.c_str());
    return 0;
  }
  const auto shallow = bench::fresh_directory(shallow_parent);
  if (!shallow) return 1;
  std::printf("journal-depth directory %s on %s, depth %zu\n", shallow->c_str(),
              bench::file_system_type(*shallow).c_str(), bench::path_depth(*shallow));
  bench::critical_overhead(*shallow, "journal-depth");
  bench::critical_path(*shallow, "journal-depth");
  std::filesystem::remove_all(*shallow);
  return 0;
}
