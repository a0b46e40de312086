// The local decode loop's costs: one sampling step over a full vocabulary
// (top-k 40, top-p 0.9) beside the same steps in numpy, and a 4096-token
// generation on the scripted model with and without a stop text, whose
// difference is the re-decoding the stop check does after every token.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench_peer.hpp"
#include "bench_timing.hpp"
#include "fake_local_model.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/inference/tasks/decode_loop.hpp"

namespace {

using halyn_inference::Tensor;
using namespace halyn_inference::tasks::generate;

constexpr std::size_t kVocabulary = 151936;
constexpr int kRounds = 15;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "failed: %s\n", what.c_str());
  std::exit(1);
}

void print_row(const char* name, halyn_bench::Spread spread, double scale, const char* unit) {
  std::printf("%-52s %10.1f %10.1f  %s\n", name, spread.min * scale, spread.median * scale, unit);
}

void bench_sampling() {
  std::mt19937 random(7);
  std::normal_distribution<float> normal(0.0F, 4.0F);
  std::vector<float> values(kVocabulary);
  for (float& v : values) v = normal(random);
  auto logits = Tensor::from_f32({1, kVocabulary}, values);
  if (!logits) die("logits");
  GenerateParams params;
  params.temperature = 0.7;
  params.top_k = 40;
  params.top_p = 0.9;
  constexpr int kCalls = 20;
  std::vector<std::function<void()>> runs = {[&] {
    for (int i = 0; i < kCalls; ++i) {
      if (!sample_token(*logits, params)) die("sample_token");
    }
  }};
  auto ours = halyn_bench::interleaved_spreads(runs, kRounds)[0];
  std::printf("%-52s %10s %10s\n", "sample_token, 151936 logits, top_k 40, top_p 0.9", "min", "median");
  print_row("  sample_token", ours, 1e6 / kCalls, "us per call (goal: < 5000)");
  const std::string root = halyn_bench::source_root();
  auto output = halyn_bench::run_peer(halyn_bench::python_interpreter(root) + " " + root +
                                      "/bench/inference_tasks_bench.py " + std::to_string(kVocabulary) + " " +
                                      std::to_string(kCalls) + " " + std::to_string(kRounds));
  if (!output) return;
  auto parsed = halyn_core::json::parse(*output);
  if (!parsed) die("peer output");
  auto theirs = halyn_bench::spread_of((*parsed)["seconds"].get<std::vector<double>>());
  print_row("  peer: the same steps in numpy", theirs, 1e6 / kCalls, "us per call");
  std::printf("%-52s %10.2f %10.2f  (ours / numpy)\n", "  ratio", ours.min / theirs.min, ours.median / theirs.median);
}

void bench_generation() {
  constexpr std::uint64_t kTokens = 4096;
  const auto run = [](std::vector<std::string> stop) {
    return [stop = std::move(stop)] {
      inference_tests::FakeLocalModel model;
      model.next_tokens = {2, 3, 5, 4};  // "a", "b", " ", "\n": never two line feeds in a row
      GenerateRequest request;
      request.prompt = "p";
      request.params.temperature = 0.0;
      request.params.max_tokens = kTokens;
      request.params.stop = stop;
      auto result = generate(request, model);
      if (!result || result->completion_tokens != kTokens) die("generate");
    };
  };
  std::vector<std::function<void()>> runs = {run({}), run({"\n\n"})};
  auto spreads = halyn_bench::interleaved_spreads(runs, 5);
  std::printf("%-52s %10s %10s\n", "generate, 4096 tokens on the scripted model", "min", "median");
  print_row("  no stop texts", spreads[0], 1e3, "ms");
  print_row("  stop [\"\\n\\n\"]", spreads[1], 1e3, "ms");
  std::printf("%-52s %9.1f%% %9.1f%%\n", "  share spent re-decoding for the stop check",
              100.0 * (spreads[1].min - spreads[0].min) / spreads[1].min,
              100.0 * (spreads[1].median - spreads[0].median) / spreads[1].median);
}

}  // namespace

int main() {
  bench_sampling();
  bench_generation();
  return 0;
}
