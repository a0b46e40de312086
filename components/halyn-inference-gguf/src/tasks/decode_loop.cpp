#include "halyn/inference/tasks/decode_loop.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <openssl/rand.h>

#include "halyn/inference/tasks/chat_markup.hpp"

namespace halyn_inference::tasks::generate {

namespace {

using backend::local_gguf::LocalGgufBackend;

constexpr std::string_view kEndOfTurn = "<|im_end|>";

// A sampling step's failure: the step's name, then the tensor's reason.
template <class T>
halyn_core::Result<T, InferenceError> step(std::string_view name, halyn_core::Result<T, TensorError> result) {
  if (!result) return std::unexpected(InferenceError::inference_failed(fmt::format("{}: {}", name, result.error().message)));
  return std::move(*result);
}

// Whether `a` orders before `b` by value, largest first; a NaN is equal to
// everything, so it keeps its place among its neighbours.
bool larger(float a, float b) { return a > b; }

// The indices 0..n-1 in the order of their values, largest first, equal
// values (NaN among them) in index order.
std::vector<std::uint32_t> descending_order(const std::vector<float>& values) {
  std::vector<std::uint32_t> order(values.size());
  std::iota(order.begin(), order.end(), 0U);
  std::stable_sort(order.begin(), order.end(),
                   [&values](std::uint32_t a, std::uint32_t b) { return larger(values[a], values[b]); });
  return order;
}

bool has_nan(const std::vector<float>& values) {
  return std::ranges::any_of(values, [](float v) { return std::isnan(v); });
}

// The value at position `k` of the stable descending order. Without NaN the
// order is a strict weak ordering and that value is the (k+1)-th largest
// whatever the ties, which selection finds without sorting the vocabulary;
// a NaN, equal to everything, leaves only the sort itself to say.
float kth_largest(const std::vector<float>& values, std::size_t k) {
  if (has_nan(values)) return values[descending_order(values)[k]];
  if (k < values.size() / 16) {
    // The k+1 largest so far in a min-heap: after the first few thousand
    // values almost every one is below its top and costs one comparison.
    std::vector<float> heap(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k + 1));
    std::ranges::make_heap(heap, std::greater<>());
    for (std::size_t i = k + 1; i < values.size(); ++i) {
      if (values[i] <= heap.front()) continue;
      std::ranges::pop_heap(heap, std::greater<>());
      heap.back() = values[i];
      std::ranges::push_heap(heap, std::greater<>());
    }
    return heap.front();
  }
  std::vector<float> copy = values;
  std::nth_element(copy.begin(), copy.begin() + static_cast<std::ptrdiff_t>(k), copy.end(), std::greater<>());
  return copy[k];
}

void keep_top_k(std::vector<float>& values, std::uint64_t top_k) {
  if (top_k == 0 || top_k >= values.size()) return;
  // The (k+1)-th largest value is the threshold: k+1 candidates survive,
  // more when values tie with it.
  const float threshold = kth_largest(values, top_k);
  for (float& v : values) {
    if (v < threshold) v = -std::numeric_limits<float>::infinity();
  }
}

void softmax(std::vector<float>& values) {
  float m = -std::numeric_limits<float>::infinity();
  for (float v : values) {
    if (v > m) m = v;
  }
  float sum = 0.0F;
  for (float& v : values) {
    v = std::exp(v - m);
    sum += v;
  }
  for (float& v : values) v /= sum;
}

// The walk order of the nucleus cut, or as much of it as can matter.
// Without NaN, zero probabilities come last (in index order) and add
// nothing to the running sum, so the walk decides the same over the
// positive ones alone: after a top-k cut that is a few dozen, not the
// vocabulary.
std::vector<std::uint32_t> nucleus_order(const std::vector<float>& probs) {
  if (has_nan(probs)) return descending_order(probs);
  std::vector<std::uint32_t> order;
  for (std::size_t i = 0; i < probs.size(); ++i) {
    if (probs[i] > 0.0F) order.push_back(static_cast<std::uint32_t>(i));
  }
  std::stable_sort(order.begin(), order.end(),
                   [&probs](std::uint32_t a, std::uint32_t b) { return larger(probs[a], probs[b]); });
  return order;
}

void keep_nucleus(std::vector<float>& probs, double top_p) {
  const float limit = static_cast<float>(top_p);
  const std::vector<std::uint32_t> order = nucleus_order(probs);
  std::vector<bool> kept(probs.size(), false);
  float running = 0.0F;
  bool exceeded = false;
  for (std::uint32_t index : order) {
    running += probs[index];
    kept[index] = true;
    if (running > limit) {
      exceeded = true;
      break;
    }
  }
  if (!exceeded) return;
  float total = 0.0F;
  for (std::size_t i = 0; i < probs.size(); ++i) {
    if (!kept[i]) probs[i] = 0.0F;
    total += probs[i];
  }
  if (total > 0.0F) {
    for (float& p : probs) p /= total;
  }
}

// The first index whose running sum reaches r. An index the cuts left at
// probability 0 is never the answer: a draw of exactly 0 would otherwise
// pick index 0 however it was cut.
std::uint32_t draw_index(const std::vector<float>& probs, float r) {
  float running = 0.0F;
  for (std::size_t i = 0; i < probs.size(); ++i) {
    running += probs[i];
    if (probs[i] > 0.0F && !(running < r)) return static_cast<std::uint32_t>(i);
  }
  // Rounding left the sum short of r: the most probable index, the last of
  // equal maxima.
  std::uint32_t best = 0;
  float best_p = -std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < probs.size(); ++i) {
    if (probs[i] >= best_p) {
      best_p = probs[i];
      best = static_cast<std::uint32_t>(i);
    }
  }
  return best;
}

// A token id, or -1 (which no token is) for an id the vocabulary lacks.
std::int64_t id_or_none(std::optional<std::uint32_t> id) { return id ? std::int64_t{*id} : -1; }

bool contains_stop(std::string_view text, const std::vector<std::string>& stops) {
  return std::ranges::any_of(stops, [text](const std::string& s) {
    return !s.empty() && text.find(s) != std::string_view::npos;
  });
}

// The 32-bit outputs of the thread's generator, taken from OpenSSL in
// blocks: its per-thread generator is seeded from the operating system and
// reseeds itself.
class ThreadRandom {
 public:
  std::uint32_t next() {
    if (next_ == words_.size()) refill();
    return words_[next_++];
  }

 private:
  void refill() {
    if (RAND_bytes(reinterpret_cast<unsigned char*>(words_.data()), static_cast<int>(sizeof(words_))) != 1) {
      // OpenSSL could not give strong bytes (no entropy source at all):
      // the operating system's device, which is what it would have used.
      std::random_device device;
      for (auto& w : words_) w = device();
    }
    next_ = 0;
  }

  std::array<std::uint32_t, 64> words_{};
  std::size_t next_ = words_.size();
};

}  // namespace

float rand_f32() {
  thread_local ThreadRandom random;
  return static_cast<float>(random.next() >> 8) * 0x1p-24F;
}

halyn_core::Result<std::uint32_t, InferenceError> sample_token(const Tensor& logits, const GenerateParams& params) {
  static const UniformDraw draw = [] { return rand_f32(); };
  return sample_token(logits, params, draw);
}

halyn_core::Result<std::uint32_t, InferenceError> sample_token(const Tensor& logits, const GenerateParams& params,
                                                               const UniformDraw& draw) {
  HALYN_ASSIGN_OR_RETURN(Tensor row, step("squeeze", logits.squeeze(0)));
  HALYN_ASSIGN_OR_RETURN(row, step("dtype", row.to_dtype(DType::f32)));
  if (row.rank() == 2) {
    HALYN_ASSIGN_OR_RETURN(row, step("get last", row.last_row()));
  }
  if (params.temperature <= 0.0) {
    HALYN_ASSIGN_OR_RETURN(const std::size_t best, step("argmax", row.argmax()));
    return step("scalar", index_as_u32(best));
  }
  HALYN_ASSIGN_OR_RETURN(row, step("temp scale", row.scaled(static_cast<float>(1.0 / params.temperature))));
  HALYN_ASSIGN_OR_RETURN(std::vector<float> values, step("to_vec", row.to_vec_f32()));
  keep_top_k(values, params.top_k);
  softmax(values);
  if (params.top_p < 1.0) keep_nucleus(values, params.top_p);
  return draw_index(values, draw());
}

halyn_core::Result<GenerateResult, InferenceError> generate(GenerateRequest request, LocalGgufBackend& backend,
                                                            const halyn_core::MonotonicClock& clock) {
  const auto start = clock.now();
  backend.clear_kv_cache();
  const GenerateParams& params = request.params;
  std::optional<std::string_view> context;
  if (request.context) context = *request.context;
  const std::string prompt = apply_chat_template(request.prompt, context, params.thinking);
  HALYN_ASSIGN_OR_RETURN(std::vector<std::uint32_t> tokens, backend.encode(prompt));
  const std::int64_t eos = id_or_none(backend.eos_token_id());
  const std::int64_t end_of_turn = id_or_none(backend.token_id(kEndOfTurn));

  GenerateResult result;
  if (tokens.empty()) return result;

  const std::uint64_t budget = kLocalContextLength - std::min(params.max_tokens, kMaxGenerationReserve);
  if (tokens.size() > budget) {
    const std::string line = fmt::format("[halyn-inference] truncating prompt from {} to {} tokens (context_length={})\n",
                                         tokens.size(), budget, kLocalContextLength);
    std::fputs(line.c_str(), stderr);
    tokens.erase(tokens.begin(), tokens.end() - static_cast<std::ptrdiff_t>(budget));
  }
  result.prompt_tokens = tokens.size();

  HALYN_ASSIGN_OR_RETURN(Tensor logits, backend.forward(tokens, 0));
  HALYN_ASSIGN_OR_RETURN(std::uint32_t token, sample_token(logits, params));
  result.first_token_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count());

  std::vector<std::uint32_t> generated;
  for (std::uint64_t i = 0; i < params.max_tokens; ++i) {
    if (token == eos || token == end_of_turn) break;
    generated.push_back(token);
    if (!params.stop.empty()) {
      HALYN_ASSIGN_OR_RETURN(const std::string so_far, backend.decode(generated));
      if (contains_stop(so_far, params.stop)) break;
    }
    const std::array<std::uint32_t, 1> next{token};
    HALYN_ASSIGN_OR_RETURN(logits, backend.forward(next, tokens.size() + generated.size() - 1));
    HALYN_ASSIGN_OR_RETURN(token, sample_token(logits, params));
  }

  HALYN_ASSIGN_OR_RETURN(const std::string decoded, backend.decode(generated));
  result.text = strip_thinking(truncate_at_stop(decoded, params.stop), params.thinking);
  result.completion_tokens = generated.size();
  return result;
}

}  // namespace halyn_inference::tasks::generate
