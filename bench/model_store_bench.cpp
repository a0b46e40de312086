// The local model store beside its peers, in one run:
// - `verify_cache_file` of a 2 GB hub-cache blob beside `sha256sum` of the
//   same file (goal: at least 500 MB/s and within 1.2x of sha256sum);
// - `purge_corrupt_cache_files` over a 10,000-file cache (half of it blobs
//   behind snapshot links, nothing corrupt, so every round walks the same
//   tree) beside the same walk in plain Python (bench/model_store_bench.py).
// Each figure is the min and median of several rounds; the rounds of the
// runs compared in-process take turns so that a changing load weighs on all
// alike.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_peer.hpp"
#include "bench_timing.hpp"
#include "halyn/inference/download/download.hpp"
#include "halyn/proto/canonical.hpp"

namespace bench {

namespace fs = std::filesystem;
using halyn_bench::Spread;

constexpr std::size_t kBlobBytes = std::size_t{2} << 30;
constexpr int kCacheFiles = 10000;
constexpr int kRounds = 5;

void fail_if(bool failed, const char* what) {
  if (!failed) return;
  std::fprintf(stderr, "failed: %s\n", what);
  std::exit(1);
}

// A scratch directory removed at the end of the run.
struct Scratch {
  fs::path path;
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "halyn-model-store-bench-XXXXXX").string();
    fail_if(::mkdtemp(pattern.data()) == nullptr, "mkdtemp");
    path = pattern;
  }
  ~Scratch() { fs::remove_all(path); }
};

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A 2 GB blob named by its digest, written 1 MB at a time.
fs::path make_big_blob(const fs::path& root) {
  const fs::path blobs = root / "big" / "blobs";
  fs::create_directories(blobs);
  const fs::path staged = blobs / "incoming";
  std::string piece(1 << 20, '\0');
  for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(i % 251);
  {
    std::ofstream out(staged, std::ios::binary);
    for (std::size_t written = 0; written < kBlobBytes; written += piece.size()) {
      piece[0] = static_cast<char>(written >> 20);
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    }
  }
  const auto digest = halyn_bench::run_peer("sha256sum " + staged.string());
  fail_if(!digest, "sha256sum");
  const fs::path blob = blobs / digest->substr(0, 64);
  fs::rename(staged, blob);
  return blob;
}

// 10,000 files: per repository 25 blobs with their snapshot links and 50
// plain files of a model directory.
fs::path make_cache(const fs::path& root) {
  const fs::path cache = root / "cache";
  int made = 0;
  for (int repo = 0; made < kCacheFiles; ++repo) {
    const fs::path dir = cache / fmt::format("models--org--m{}", repo);
    fs::create_directories(dir / "blobs");
    fs::create_directories(dir / "snapshots" / "abc123");
    fs::create_directories(dir / "plain");
    for (int i = 0; i < 25; ++i) {
      const std::string content = fmt::format("blob {} of repo {} ", i, repo) + std::string(4000, 'b');
      const std::string name = halyn_proto::canonical::sha256_hex(content);
      write_bytes(dir / "blobs" / name, content);
      fs::create_symlink(fs::path("../../blobs") / name, dir / "snapshots" / "abc123" / fmt::format("f{}", i));
    }
    for (int i = 0; i < 50; ++i) write_bytes(dir / "plain" / fmt::format("p{}.json", i), "{\"plain\": true}");
    made += 100;
  }
  return cache;
}

void print(const char* what, const Spread& ours, const Spread& peer, const char* peer_name) {
  std::printf("%-44s min %8.1f ms  median %8.1f ms | %-14s min %8.1f ms  median %8.1f ms | ratio %.2f\n", what,
              ours.min * 1e3, ours.median * 1e3, peer_name, peer.min * 1e3, peer.median * 1e3,
              ours.median / peer.median);
}

void verify_bench(const fs::path& root) {
  const fs::path blob = make_big_blob(root);
  std::vector<std::function<void()>> runs = {
      [&] {
        fail_if(halyn_inference::download::verify_cache_file(blob) !=
                    halyn_inference::download::CacheFileVerdict::verified,
                "verify");
      },
      [&] { fail_if(!halyn_bench::run_peer("sha256sum " + blob.string() + " > /dev/null; echo ok"), "sha256sum"); },
  };
  const auto spreads = halyn_bench::interleaved_spreads(runs, kRounds);
  print("verify_cache_file, 2 GB blob", spreads[0], spreads[1], "sha256sum");
  std::printf("  throughput: ours %.0f MB/s (median), sha256sum %.0f MB/s (median)\n",
              kBlobBytes / 1e6 / spreads[0].median, kBlobBytes / 1e6 / spreads[1].median);
}

void purge_bench(const fs::path& root) {
  const fs::path cache = make_cache(root);
  std::vector<std::function<void()>> runs = {[&] {
    fail_if(halyn_inference::download::purge_corrupt_cache_files(cache, cache) != 0, "purge removed a file");
  }};
  const auto ours = halyn_bench::interleaved_spreads(runs, kRounds)[0];
  const std::string source = halyn_bench::source_root();
  const auto peer = halyn_bench::run_peer(halyn_bench::python_interpreter(source) + " " + source +
                                          "/bench/model_store_bench.py walk " + cache.string() + " " +
                                          std::to_string(kRounds));
  if (!peer) {
    std::printf("purge_corrupt_cache_files, 10,000 files        min %8.1f ms  median %8.1f ms (no peer)\n",
                ours.min * 1e3, ours.median * 1e3);
    return;
  }
  const auto figures = nlohmann::json::parse(*peer);
  print("purge_corrupt_cache_files, 10,000 files", ours, {figures["min"], figures["median"]}, "python walk");
}

}  // namespace bench

int main() {
  bench::Scratch scratch;
  bench::verify_bench(scratch.path);
  bench::purge_bench(scratch.path);
  return 0;
}
