// The in-process GGUF runtime beside numpy, on a generated model of the
// shape of the catalog's smallest text row (hidden 1024, 28 layers, 16 query
// and 8 key/value heads of 128, feed-forward 3072, vocabulary 151,936) in
// Q8_0 and in Q4_K, and on a small one of 41 M parameters (hidden 512, 8
// layers, 8 query and 4 key/value heads of 64, feed-forward 1536,
// vocabulary 32,000) in Q8_0:
//
//   1. prompt evaluation: 512 tokens (the small model: 128) in one forward
//      pass on an empty cache;
//   2. decode: 8 single-token steps after that prompt (each round goes back
//      to the prompt's end and overwrites), as tokens per second;
//
// each on one thread and on all the threads the process may run on (its CPU
// affinity, so `taskset` bounds it), beside numpy running the
// same forward in f32 on the weights dequantised once (bench/gguf_bench.py,
// with OPENBLAS_NUM_THREADS set to the same count). Figures are the min and
// median of the rounds; the ratio is numpy's median time over ours. Goal:
// Q8_0 decode on all threads at least 2x numpy's f32 decode.
//
//   halyn_gguf_bench [q8_0|q4_k|small [threads]]
//
// Naming a type runs that type alone, without the peer (for a profiler).
// The models are written once by tests/support/gguf_writer.py into
// ./gguf_bench_models (random blocks; a few hundred MB each) and reused.
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "halyn/core/json.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/inference/backend/local_gguf/transformer.hpp"
#include "bench_peer.hpp"
#include "bench_timing.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Json = halyn_core::json::Json;
using namespace halyn_inference::backend::local_gguf;

constexpr std::size_t kDecodeTokens = 8;
constexpr int kRounds = 3;

struct BenchModel {
  std::string name;  // also the directory under ./gguf_bench_models
  std::string type;
  std::size_t prompt_tokens;
  std::size_t vocab;
  Json shape;
};

const std::vector<BenchModel>& bench_models() {
  static const std::vector<BenchModel> kModels = {
      {"q8_0", "q8_0", 512, 151936,
       {{"layers", 28}, {"hidden", 1024}, {"heads", 16}, {"kv_heads", 8}, {"head_dim", 128}, {"ffn", 3072},
        {"context", 1024}}},
      {"q4_k", "q4_k", 512, 151936,
       {{"layers", 28}, {"hidden", 1024}, {"heads", 16}, {"kv_heads", 8}, {"head_dim", 128}, {"ffn", 3072},
        {"context", 1024}}},
      {"small", "q8_0", 128, 32000,
       {{"layers", 8}, {"hidden", 512}, {"heads", 8}, {"kv_heads", 4}, {"head_dim", 64}, {"ffn", 1536},
        {"context", 256}}},
  };
  return kModels;
}

std::filesystem::path model_dir(const BenchModel& model) {
  auto dir = std::filesystem::current_path() / "gguf_bench_models" / model.name;
  if (std::filesystem::exists(dir / "model.gguf")) return dir;
  const std::string root = halyn_bench::source_root();
  Json spec = model.shape;
  spec["type"] = model.type;
  spec["random_blocks"] = true;
  spec["tied"] = true;
  spec["vocab"] = model.vocab;
  spec["rope_base"] = 1000000.0;
  const std::string command = fmt::format("'{}' '{}/tests/support/gguf_writer.py' model '{}' '{}' && echo ok",
                                          halyn_bench::python_interpreter(root), root, dir.string(),
                                          halyn_core::json::write(spec));
  std::fprintf(stderr, "writing the %s benchmark model into %s\n", model.name.c_str(), dir.c_str());
  if (!halyn_bench::run_peer(command)) std::exit(1);
  return dir;
}

std::vector<std::uint32_t> prompt(const BenchModel& model) {
  std::vector<std::uint32_t> ids;
  for (std::size_t i = 0; i < model.prompt_tokens; ++i) {
    ids.push_back(static_cast<std::uint32_t>((i * 7919 + 13) % model.vocab));
  }
  return ids;
}

std::uint32_t argmax(const std::vector<float>& v) {
  return static_cast<std::uint32_t>(std::max_element(v.begin(), v.end()) - v.begin());
}

struct Figures {
  halyn_bench::Spread prompt_s;
  halyn_bench::Spread decode_s;  // one round of kDecodeTokens steps
};

// Rounds timed through time_rounds: the first call warms up and is left out.
template <class F>
halyn_bench::Spread rounds_of(F&& body) {
  std::vector<double> seconds;
  bool warm = false;
  halyn_bench::time_rounds(
      [&] {
        const auto start = Clock::now();
        body();
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        if (warm) seconds.push_back(s);
        warm = true;
      },
      0.0);
  while (static_cast<int>(seconds.size()) < kRounds) {
    const auto start = Clock::now();
    body();
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  return halyn_bench::spread_of(std::move(seconds));
}

Figures run_halyn(const BenchModel& bench, const std::filesystem::path& dir, std::size_t threads) {
  auto file = GgufFile::open(halyn_core::default_file_system(), dir / "model.gguf");
  if (!file) {
    std::fprintf(stderr, "%s\n", file.error().message.c_str());
    std::exit(1);
  }
  auto model = Transformer::load(std::move(*file), {.threads = threads});
  if (!model) {
    std::fprintf(stderr, "%s\n", model.error().message.c_str());
    std::exit(1);
  }
  Transformer& m = **model;
  const auto ids = prompt(bench);
  std::vector<float> logits;
  Figures f;
  f.prompt_s = rounds_of([&] {
    m.clear_kv_cache();
    logits = *m.forward(ids, 0);
  });
  const std::uint32_t first = argmax(logits);
  f.decode_s = rounds_of([&] {
    std::uint32_t token = first;
    for (std::size_t step = 0; step < kDecodeTokens; ++step) {
      auto out = m.forward(std::span(&token, 1), bench.prompt_tokens + step);
      token = argmax(*out);
    }
  });
  return f;
}

std::optional<Figures> run_numpy(const BenchModel& bench, const std::filesystem::path& dir, std::size_t threads,
                                 std::string& about) {
  const std::string root = halyn_bench::source_root();
  const std::string command =
      fmt::format("OPENBLAS_NUM_THREADS={} OMP_NUM_THREADS={} '{}' '{}/bench/gguf_bench.py' '{}' {} {} {}", threads,
                  threads, halyn_bench::python_interpreter(root), root, dir.string(), bench.prompt_tokens, kDecodeTokens,
                  kRounds);
  auto out = halyn_bench::run_peer(command);
  if (!out) return std::nullopt;
  auto j = halyn_core::json::read<Json>(*out);
  if (!j) return std::nullopt;
  about = fmt::format("{}, {} threads", (*j)["blas"].get<std::string>(), (*j)["threads"].get<std::string>());
  auto spread = [](const Json& list) {
    std::vector<double> s;
    for (const Json& v : list) s.push_back(v.get<double>());
    return halyn_bench::spread_of(std::move(s));
  };
  return Figures{spread((*j)["prompt_s"]), spread((*j)["decode_s"])};
}

void report(const BenchModel& bench, std::size_t threads, const Figures& ours, const std::optional<Figures>& peer,
            const std::string& about) {
  const double per = static_cast<double>(kDecodeTokens);
  const double tokens = static_cast<double>(bench.prompt_tokens);
  std::printf("%s (%s), %zu thread%s\n", bench.name.c_str(), bench.type.c_str(), threads, threads == 1 ? "" : "s");
  std::printf("  prompt %zu tokens: halyn min %.3f s median %.3f s (%.0f tokens/s)", bench.prompt_tokens,
              ours.prompt_s.min, ours.prompt_s.median, tokens / ours.prompt_s.median);
  if (peer) {
    std::printf(" | numpy f32 min %.3f s median %.3f s | ratio %.2fx", peer->prompt_s.min, peer->prompt_s.median,
                peer->prompt_s.median / ours.prompt_s.median);
  }
  std::printf("\n  decode: halyn min %.1f ms median %.1f ms a token (%.1f tokens/s)", ours.decode_s.min * 1e3 / per,
              ours.decode_s.median * 1e3 / per, per / ours.decode_s.median);
  if (peer) {
    std::printf(" | numpy f32 min %.1f ms median %.1f ms (%.1f tokens/s) | ratio %.2fx", peer->decode_s.min * 1e3 / per,
                peer->decode_s.median * 1e3 / per, per / peer->decode_s.median,
                peer->decode_s.median / ours.decode_s.median);
  }
  std::printf("\n");
  if (peer) std::printf("  numpy: %s\n", about.c_str());
  std::fflush(stdout);
}

// The threads this process may run on.
std::size_t usable_threads() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t all = usable_threads();
  if (argc > 1) {
    const std::string name = argv[1];
    const std::size_t threads = argc > 2 ? std::stoul(argv[2]) : all;
    for (const BenchModel& bench : bench_models()) {
      if (bench.name == name) report(bench, threads, run_halyn(bench, model_dir(bench), threads), std::nullopt, "");
    }
    return 0;
  }
  std::printf("GGUF runtime: decode %zu tokens a round, %d rounds; vector kernels %s\n", kDecodeTokens, kRounds,
              kernels::vector_path() ? "on" : "off");
  for (const BenchModel& bench : bench_models()) {
    const auto dir = model_dir(bench);
    for (std::size_t threads : {std::size_t{1}, all}) {
      const Figures ours = run_halyn(bench, dir, threads);
      std::string about;
      const auto peer = run_numpy(bench, dir, threads, about);
      report(bench, threads, ours, peer, about);
    }
  }
  return 0;
}
