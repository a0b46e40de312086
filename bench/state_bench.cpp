// State store throughput:
//   - 1,000,000 `set` calls over 100,000 keys, from 1 and from 8 threads,
//     without and with a journal (writes/s);
//   - `snapshot` and `versioned_snapshot` of 100,000 keys;
//   - `restore` of 100,000 keys with a journal (the rewrite and its syncs).
// Journals go to a scratch directory in the working directory: run it from
// the build tree to measure that disk.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_timing.hpp"
#include "halyn/state/state_store.hpp"

namespace {

using halyn_state::StateStore;

constexpr int kWrites = 1'000'000;
constexpr int kKeys = 100'000;

std::vector<std::string> make_keys() {
  std::vector<std::string> keys;
  keys.reserve(kKeys);
  for (int i = 0; i < kKeys; ++i) keys.push_back("state/key/" + std::to_string(i));
  return keys;
}

class ScratchJournal {
 public:
  ScratchJournal() {
    std::string pattern = (std::filesystem::current_path() / "state-bench-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  ~ScratchJournal() { std::filesystem::remove_all(dir_); }

  // A fresh, empty journal file.
  std::filesystem::path fresh() {
    auto path = dir_ / "state.jsonl";
    std::ofstream(path, std::ios::trunc);
    return path;
  }

 private:
  std::filesystem::path dir_;
};

std::unique_ptr<StateStore> make_store(ScratchJournal* journal) {
  if (!journal) return std::make_unique<StateStore>();
  return std::make_unique<StateStore>(halyn_state::JournalOptions{.path = journal->fresh()});
}

void measure_sets(const std::vector<std::string>& keys, int threads, ScratchJournal* journal) {
  const auto timing = halyn_bench::time_rounds([&] {
    auto store = make_store(journal);
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
      writers.emplace_back([&, t] {
        for (int i = t; i < kWrites; i += threads) {
          if (!store->set(keys[i % kKeys], i, "bench")) std::abort();
        }
      });
    }
    for (auto& writer : writers) writer.join();
  });
  std::printf("set x %d, %d thread(s), %-12s %12.0f writes/s  (%.0f ms each)\n", kWrites, threads,
              journal ? "journal" : "no journal", kWrites * timing.per_second(), timing.ms_each());
}

StateStore& filled(StateStore& store, const std::vector<std::string>& keys) {
  std::vector<halyn_state::KeyValue> pairs;
  for (int i = 0; i < kKeys; ++i) pairs.emplace_back(keys[i], halyn_core::json::Json{{"n", i}, {"label", keys[i]}});
  if (!store.set_batch(std::move(pairs), "fill")) std::abort();
  return store;
}

void measure(const char* what, auto&& run) {
  const auto timing = halyn_bench::time_rounds(run);
  std::printf("%-44s %10.1f ops/s  (%.2f ms each)\n", what, timing.per_second(), timing.ms_each());
}

}  // namespace

int main() {
  const std::vector<std::string> keys = make_keys();
  ScratchJournal journal;
  for (ScratchJournal* with : {static_cast<ScratchJournal*>(nullptr), &journal}) {
    for (int threads : {1, 8}) measure_sets(keys, threads, with);
  }

  StateStore plain;
  filled(plain, keys);
  measure("snapshot of 100,000 keys", [&] {
    if (plain.snapshot().size() != kKeys) std::abort();
  });
  measure("versioned_snapshot of 100,000 keys", [&] {
    if (plain.versioned_snapshot().second.size() != kKeys) std::abort();
  });

  StateStore journaled{halyn_state::JournalOptions{.path = journal.fresh()}};
  filled(journaled, keys);
  const auto snapshot = journaled.snapshot();
  const std::size_t mark = journaled.transition_count();
  measure("restore of 100,000 keys with a journal", [&] {
    auto outcome = journaled.restore(snapshot, mark);
    if (!outcome || !outcome->durable()) std::abort();
  });
}
