// The local model store beside its peers, in one run:
// - `verify_cache_file` of a 2 GB hub-cache blob beside `sha256sum` of the
//   same file (goal: at least 500 MB/s and within 1.2x of sha256sum);
// - `purge_corrupt_cache_files` over a 10,000-file cache (half of it blobs
//   behind snapshot links, nothing corrupt, so every round walks the same
//   tree) beside the same walk in plain Python (bench/model_store_bench.py);
// - 50 concurrent `ensure_local` calls for one GGUF model (a 64 MB weight
//   file and its tokenizer) against the loopback hub (tests/support/
//   fake_hub.py), fresh cache and model directory each round, beside one
//   call alone; each round checks that the hub served every file once.
// Each figure is the min and median of several rounds; the rounds of the
// runs compared in-process take turns so that a changing load weighs on all
// alike.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "bench_peer.hpp"
#include "bench_timing.hpp"
#include "halyn/core/process.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/inference/download/download.hpp"
#include "halyn/inference/registry/materialise.hpp"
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

// The loopback hub, serving `root`, for the life of the value.
struct LoopbackHub {
  halyn_core::ChildProcess child;
  std::string http;
  std::string control;

  static LoopbackHub start(const fs::path& root) {
    const std::string source = halyn_bench::source_root();
    halyn_core::ChildSpec spec;
    spec.argv = {halyn_bench::python_interpreter(source), source + "/tests/support/fake_hub.py", "--root", root.string()};
    auto child = halyn_core::ChildProcess::start(std::move(spec));
    fail_if(!child, "start fake_hub.py");
    auto line = halyn_core::block_on(child->read_line(halyn_core::OutputStream::standard_output));
    fail_if(!line || !*line, "fake_hub.py ready line");
    const auto ready = nlohmann::json::parse(**line);
    return LoopbackHub{std::move(*child), ready["http"], ready["control"]};
  }
};

std::size_t requests_served(halyn_http::HttpClient& http, const std::string& control) {
  halyn_http::HttpRequest request;
  request.url = control + "/requests";
  auto answer = http.send_blocking(std::move(request));
  fail_if(!answer, "GET /requests");
  return nlohmann::json::parse(answer->body)["requests"].size();
}

void reset(halyn_http::HttpClient& http, const std::string& control) {
  halyn_http::HttpRequest request;
  request.method = "POST";
  request.url = control + "/reset";
  request.body = "{}";
  fail_if(!http.send_blocking(std::move(request)), "POST /reset");
}

void concurrency_bench(const fs::path& root) {
  constexpr int kCallers = 50;
  const fs::path tree = root / "hub-tree";
  fs::create_directories(tree / "repos" / "org" / "w");
  fs::create_directories(tree / "repos" / "org" / "tok");
  write_bytes(tree / "repos" / "org" / "w" / "weights.gguf", std::string(64 << 20, 'w'));
  write_bytes(tree / "repos" / "org" / "tok" / "tokenizer.json", "{\"model\": {}}");
  LoopbackHub hub = LoopbackHub::start(tree);
  ::setenv("HF_ENDPOINT", hub.http.c_str(), 1);
  ::unsetenv("HF_TOKEN");

  auto row = nlohmann::json::parse(R"({"id":"bench/gguf","name":"BenchModel","provider":"p","family":"f",
      "capabilities":["generate"],"context_length":1,"source":{"type":"local","hf_repo":"org/w","hf_filename":"weights.gguf",
      "tokenizer_repo":"org/tok"}})");
  auto schema = halyn_core::json::read_value<halyn_inference::schema::ModelSchema>(row);
  fail_if(!schema, "row");
  auto http = std::make_shared<halyn_http::HttpClient>();
  halyn_inference::registry::LocalStoreOptions options;
  options.hub_api_base = hub.http;
  options.http_client = [http]() -> halyn_core::Result<std::shared_ptr<halyn_http::HttpClient>,
                                                         halyn_inference::InferenceError> { return http; };
  int round = 0;
  auto run = [&](int callers) {
    const fs::path world = root / fmt::format("round-{}", round++);
    ::setenv("HF_HUB_CACHE", (world / "cache").c_str(), 1);
    halyn_inference::registry::UnifiedRegistry registry(world / "models", world / "state", {*schema});
    reset(*http, hub.control);
    // Spawned from this thread and waited for here, so no worker blocks.
    auto executor = halyn_core::runtime().executor();
    std::vector<std::future<halyn_inference::registry::PathResult>> calls;
    for (int i = 0; i < callers; ++i) {
      calls.push_back(boost::asio::co_spawn(
          executor, halyn_inference::registry::ensure_local(registry, "bench/gguf", options), boost::asio::use_future));
    }
    for (auto& call : calls) fail_if(!call.get(), "ensure_local");
    fail_if(requests_served(*http, hub.control) != 2, "each file was not fetched exactly once");
    fs::remove_all(world);
  };
  std::vector<std::function<void()>> runs = {[&] { run(kCallers); }, [&] { run(1); }};
  const auto spreads = halyn_bench::interleaved_spreads(runs, kRounds);
  print("ensure_local, 50 concurrent callers, 64 MB", spreads[0], spreads[1], "one caller");
}

}  // namespace bench

// Runs every part, or only those named on the command line ("verify",
// "purge", "concurrent").
int main(int argc, char** argv) {
  const std::vector<std::string> chosen(argv + 1, argv + argc);
  auto wanted = [&](const std::string& part) {
    return chosen.empty() || std::find(chosen.begin(), chosen.end(), part) != chosen.end();
  };
  bench::Scratch scratch;
  if (wanted("verify")) bench::verify_bench(scratch.path);
  if (wanted("purge")) bench::purge_bench(scratch.path);
  if (wanted("concurrent")) bench::concurrency_bench(scratch.path);
  return 0;
}
