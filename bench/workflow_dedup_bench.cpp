// The dedup seen-set store, beside its peer in the same run:
// - one call on a store of 100,000 hashes passing 1,000 new items (lock,
//   read, hash, merge, sorted pretty write, durable replace): ms per call
//   and the file's size, beside bench/workflow_dedup_bench.py doing the same
//   read, hash, merge and sorted pretty write with json and hashlib (and the
//   same fsyncs), the floor. Goal: no slower than the floor.
// - 8 processes calling on one store at once: calls per second, and that no
//   item was lost.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_peer.hpp"
#include "bench_timing.hpp"
#include "halyn/core/json.hpp"
#include "halyn/proto/canonical.hpp"
#include "halyn/testing/scratch_dir.hpp"
#include "halyn/workflow/dedup.hpp"

namespace {

namespace fs = std::filesystem;
using halyn_core::json::Json;
using halyn_workflow::DedupStore;

constexpr int kBase = 100'000;
constexpr int kNew = 1'000;
constexpr int kRounds = 10;
constexpr int kProcesses = 8;
constexpr int kCallsEach = 25;
constexpr int kItemsPerCall = 20;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "failed: %s\n", what.c_str());
  std::exit(1);
}

std::vector<Json> items(int first, int count) {
  std::vector<Json> out;
  for (int i = first; i < first + count; ++i) out.push_back(Json{{"id", i}, {"title", "item " + std::to_string(i)}});
  return out;
}

const halyn_core::DateTime kNow = halyn_core::DateTime::parse("2026-01-01T00:00:00Z").value();

// One call as the dedup step makes it, waiting for the lock its way.
std::size_t call(const DedupStore& store, const std::vector<Json>& batch) {
  auto held = store.try_lock();
  while (!held && held.error().kind == halyn_core::FsErrc::lock_held) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    held = store.try_lock();
  }
  if (!held) die(held.error().message);
  auto unseen = store.filter_unseen(*held, batch, {}, kNow, std::nullopt);
  if (!unseen) die(unseen.error().message);
  return unseen->size();
}

void one_call(const fs::path& scratch) {
  auto& files = halyn_core::default_file_system();
  auto store = DedupStore::open(files, scratch, "bench");
  if (!store) die(store.error().message);
  halyn_workflow::SeenSet base;
  for (int i = 0; i < kBase; ++i) {
    base.hashes.emplace(halyn_proto::canonical::sha256_hex("base " + std::to_string(i)), kNow.to_string_with_offset());
  }
  const fs::path base_file = scratch / "base.json";
  {
    auto base_store = DedupStore::open(files, scratch, "base");
    if (!base_store || !base_store->write(base)) die("base store");
  }
  const auto fresh = items(0, kNew);
  std::vector<double> seconds;
  for (int round = 0; round <= kRounds; ++round) {
    fs::copy_file(base_file, store->path(), fs::copy_options::overwrite_existing);
    const auto start = std::chrono::steady_clock::now();
    if (call(*store, fresh) != kNew) die("items not new");
    if (round > 0) seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  const auto ours = halyn_bench::spread_of(seconds);
  std::printf("\none call: %d stored hashes, %d new items (ms)   min    median\n", kBase, kNew);
  std::printf("  filter_unseen, durable write          %9.3f %9.3f   file %ju bytes\n", ours.min * 1e3,
              ours.median * 1e3, static_cast<std::uintmax_t>(fs::file_size(store->path())));

  const std::string root = halyn_bench::source_root();
  auto output = halyn_bench::run_peer(halyn_bench::python_interpreter(root) + " " + root +
                                      "/bench/workflow_dedup_bench.py '" + base_file.string() + "' '" +
                                      (scratch / "peer.json").string() + "' " + std::to_string(kNew) + " " +
                                      std::to_string(kRounds));
  if (!output) return;
  const auto theirs = halyn_bench::spread_of(Json::parse(*output)["seconds"].get<std::vector<double>>());
  std::printf("  peer: json + hashlib, same fsyncs     %9.3f %9.3f\n", theirs.min * 1e3, theirs.median * 1e3);
  std::printf("  ratio ours / peer                     %9.2f %9.2f\n", ours.min / theirs.min,
              ours.median / theirs.median);
}

void contended(const fs::path& scratch) {
  auto store = DedupStore::open(halyn_core::default_file_system(), scratch, "shared");
  if (!store) die(store.error().message);
  const auto start = std::chrono::steady_clock::now();
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::size_t passed = 0;
      for (int c = 0; c < kCallsEach; ++c) {
        passed += call(*store, items((p * kCallsEach + c) * kItemsPerCall, kItemsPerCall));
      }
      ::_exit(passed == kCallsEach * kItemsPerCall ? 0 : 1);
    }
    children.push_back(pid);
  }
  bool all_passed = true;
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    all_passed = all_passed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto seen = store->read();
  if (!seen) die(seen.error().message);
  const std::size_t expected = static_cast<std::size_t>(kProcesses * kCallsEach * kItemsPerCall);
  std::printf("\n%d processes x %d calls of %d new items on one store\n", kProcesses, kCallsEach, kItemsPerCall);
  std::printf("  calls per second %.0f; stored %zu of %zu items; every call passed its own: %s\n",
              kProcesses * kCallsEach / seconds, seen->hashes.size(), expected, all_passed ? "yes" : "NO");
}

}  // namespace

int main() {
  halyn_testing::ScratchDir scratch;
  // Forks first, before anything could start a thread.
  contended(scratch.path());
  one_call(scratch.path());
  return 0;
}
