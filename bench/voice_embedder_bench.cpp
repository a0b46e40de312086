// The "fbank-stats-v1" embedder over 60 s of generated 16 kHz speech-like
// audio, beside the numpy reference of the tests (bench/voice_embedder_bench.py,
// on the .venv interpreter; HALYN_TEST_PYTHON overrides it) in the same run
// on the same samples. Goal: at least numpy's speed. Each figure is the min
// and median of several rounds; a round of ours is the mean of as many calls
// as fit in a quarter second (halyn_bench::time_rounds).
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_peer.hpp"
#include "bench_timing.hpp"
#include "halyn/voice/embedder.hpp"

namespace bench {

constexpr int kRounds = 7;
constexpr double kSeconds = 60.0;
constexpr double kRate = 16000.0;

// Voiced syllables (a glottal pitch of 100 to 180 Hz with falling harmonics,
// four syllables a second) between pauses, over faint noise.
std::vector<std::int16_t> speech_like() {
  std::mt19937 random(20261219);
  std::normal_distribution<double> noise(0.0, 0.002);
  const auto n = static_cast<std::size_t>(kSeconds * kRate);
  std::vector<std::int16_t> out(n);
  double phase = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double pitch = 140.0 + 40.0 * std::sin(2 * std::numbers::pi * 0.3 * t);
    phase += 2 * std::numbers::pi * pitch / kRate;
    const double syllable = std::max(0.0, std::sin(2 * std::numbers::pi * 4.0 * t));
    const double pause = std::fmod(t, 3.0) < 2.4 ? 1.0 : 0.0;
    double voice = 0.0;
    for (int h = 1; h <= 12; ++h) voice += std::sin(h * phase) / h;
    const double v = 0.15 * voice * syllable * pause + noise(random);
    out[i] = static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767));
  }
  return out;
}

void fail_if(bool failed, const char* what) {
  if (!failed) return;
  std::fprintf(stderr, "failed: %s\n", what);
  std::exit(1);
}

}  // namespace bench

int main() {
  using namespace bench;
  const std::vector<std::int16_t> samples = speech_like();
  fail_if(halyn_voice::embedder::embed(samples).size() != halyn_voice::embedder::kDimensions, "embedding");

  std::vector<double> ours;
  for (int round = 0; round < kRounds; ++round) {
    auto timing = halyn_bench::time_rounds([&] { (void)halyn_voice::embedder::embed(samples); }, 0.25);
    ours.push_back(timing.seconds / timing.rounds);
  }

  std::string input = "/tmp/halyn-voice-bench-" + std::to_string(::getpid()) + ".raw";
  std::ofstream(input, std::ios::binary)
      .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
  const std::string root = halyn_bench::source_root();
  auto printed = halyn_bench::run_peer(halyn_bench::python_interpreter(root) + " " + root +
                                       "/bench/voice_embedder_bench.py " + input + " " + std::to_string(kRounds));
  std::remove(input.c_str());
  fail_if(!printed, "the numpy peer");
  auto peer_seconds = nlohmann::json::parse(*printed)["seconds"].get<std::vector<double>>();

  const halyn_bench::Spread mine = halyn_bench::spread_of(ours);
  const halyn_bench::Spread peer = halyn_bench::spread_of(peer_seconds);
  std::printf("%-44s %10s %10s\n", "ms per 60 s of 16 kHz audio", "min", "median");
  std::printf("%-44s %10.2f %10.2f\n", "fbank-stats-v1 (C++, kissfft)", mine.min * 1e3, mine.median * 1e3);
  std::printf("%-44s %10.2f %10.2f\n", "numpy reference", peer.min * 1e3, peer.median * 1e3);
  std::printf("numpy / ours: %.2fx by min, %.2fx by median (goal: >= 1x)\n", peer.min / mine.min,
              peer.median / mine.median);
  return 0;
}
