#include "halyn/voice/embedder.hpp"

#include <array>
#include <cmath>
#include <memory>
#include <numbers>

#include <kiss_fftr.h>

namespace halyn_voice::embedder {
namespace {

constexpr std::size_t kFrameLength = 400;
constexpr std::size_t kFrameShift = 160;
constexpr std::size_t kFftSize = 512;
constexpr std::size_t kBins = kFftSize / 2 + 1;
constexpr double kPreEmphasis = 0.97;
constexpr double kVoicedRms = 0.003;
constexpr double kLowHz = 20.0;
constexpr double kHighHz = 7600.0;
constexpr double kLogFloor = 1e-10;

double hz_to_mel(double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); }
double mel_to_hz(double mel) { return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0); }

// One band's weights, kept only over the bins where they are not zero.
struct Filter {
  std::size_t first_bin = 0;
  std::vector<double> weights;
};

// The window and the filters are the same for every call: built once.
struct Tables {
  std::array<double, kFrameLength> window{};
  std::array<Filter, kBands> filters;

  Tables() {
    for (std::size_t i = 0; i < kFrameLength; ++i) {
      window[i] = 0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / (kFrameLength - 1));
    }
    std::array<double, kBands + 2> corners{};
    const double low = hz_to_mel(kLowHz);
    const double high = hz_to_mel(kHighHz);
    for (std::size_t i = 0; i < corners.size(); ++i) {
      corners[i] = mel_to_hz(low + (high - low) * static_cast<double>(i) / (kBands + 1));
    }
    for (std::size_t m = 0; m < kBands; ++m) {
      const double left = corners[m], centre = corners[m + 1], right = corners[m + 2];
      Filter& filter = filters[m];
      bool started = false;
      for (std::size_t k = 0; k < kBins; ++k) {
        const double hz = static_cast<double>(k) * kSampleRate / kFftSize;
        const double weight = std::max(0.0, std::min((hz - left) / (centre - left), (right - hz) / (right - centre)));
        if (weight > 0.0) {
          if (!started) filter.first_bin = k;
          started = true;
          // Bins between two that weigh are kept, so the weights stay contiguous.
          filter.weights.resize(k - filter.first_bin + 1, 0.0);
          filter.weights.back() = weight;
        }
      }
    }
  }
};

const Tables& tables() {
  static const Tables built;
  return built;
}

struct FftConfigDeleter {
  void operator()(kiss_fftr_state* cfg) const { kiss_fftr_free(cfg); }
};

}  // namespace

std::vector<float> embed(std::span<const std::int16_t> samples) {
  if (samples.size() < kFrameLength) return {};
  const Tables& t = tables();
  const std::size_t frames = 1 + (samples.size() - kFrameLength) / kFrameShift;

  std::unique_ptr<kiss_fftr_state, FftConfigDeleter> fft(kiss_fftr_alloc(kFftSize, 0, nullptr, nullptr));
  if (!fft) return {};
  std::array<kiss_fft_scalar, kFftSize> time_domain{};
  std::array<kiss_fft_cpx, kBins> spectrum{};
  std::array<double, kFrameLength> frame{};
  std::array<double, kBins> power{};
  std::array<double, kBands> sum{};
  std::array<double, kBands> sum_squares{};
  std::size_t voiced = 0;

  for (std::size_t f = 0; f < frames; ++f) {
    const std::int16_t* source = samples.data() + f * kFrameShift;
    double mean = 0.0;
    for (std::size_t i = 0; i < kFrameLength; ++i) {
      frame[i] = static_cast<double>(source[i]) / 32768.0;
      mean += frame[i];
    }
    mean /= kFrameLength;
    double energy = 0.0;
    for (std::size_t i = 0; i < kFrameLength; ++i) {
      frame[i] -= mean;
      energy += frame[i] * frame[i];
    }
    if (std::sqrt(energy / kFrameLength) < kVoicedRms) continue;
    ++voiced;

    time_domain[0] = static_cast<kiss_fft_scalar>(frame[0] * t.window[0]);
    for (std::size_t i = 1; i < kFrameLength; ++i) {
      time_domain[i] = static_cast<kiss_fft_scalar>((frame[i] - kPreEmphasis * frame[i - 1]) * t.window[i]);
    }
    // The padding stays zero from the array's initialisation.
    kiss_fftr(fft.get(), time_domain.data(), spectrum.data());
    for (std::size_t k = 0; k < kBins; ++k) {
      const double re = spectrum[k].r, im = spectrum[k].i;
      power[k] = re * re + im * im;
    }
    for (std::size_t m = 0; m < kBands; ++m) {
      const Filter& filter = t.filters[m];
      double band = 0.0;
      for (std::size_t j = 0; j < filter.weights.size(); ++j) band += filter.weights[j] * power[filter.first_bin + j];
      const double value = std::log(band + kLogFloor);
      sum[m] += value;
      sum_squares[m] += value * value;
    }
  }
  if (voiced < kMinimumVoicedFrames) return {};

  std::array<double, kDimensions> stats{};
  const double n = static_cast<double>(voiced);
  for (std::size_t m = 0; m < kBands; ++m) {
    const double mean = sum[m] / n;
    stats[m] = mean;
    stats[kBands + m] = std::sqrt(std::max(0.0, sum_squares[m] / n - mean * mean));
  }
  double norm = 0.0;
  for (double v : stats) norm += v * v;
  norm = std::sqrt(norm);
  if (!(norm > 0.0) || !std::isfinite(norm)) return {};
  std::vector<float> out(kDimensions);
  for (std::size_t i = 0; i < kDimensions; ++i) out[i] = static_cast<float>(stats[i] / norm);
  return out;
}

}  // namespace halyn_voice::embedder
