// A decoder-only transformer of a GGUF file run on the CPU, with its
// key/value cache.
//
// Architectures "qwen3" (dense feed-forward) and "qwen3moe" (a mixture of
// experts in every block) are read from `general.architecture`, their shape
// from the `{arch}.*` keys, their weights from the usual tensor names (the
// token embedding doubles as the output matrix when "output.weight" is
// absent). A block is: RMSNorm, q/k/v projections, per-head RMSNorm of q and
// k, NeoX-style rotary positions, grouped-query causal attention over the
// cache, the output projection and a residual; then RMSNorm and SwiGLU (or
// the experts: softmax over the router's logits, the top `experts_used`
// with their weights renormalised to sum 1) and a residual. Another
// architecture, a missing tensor or one of the wrong shape fails the load
// with "tensor: {detail}".
//
// The cache holds f32 keys and values of every layer for up to `capacity()`
// positions (the model's context length, or the smaller cap of the
// options); its memory grows with the positions used. `forward(ids,
// position)` places `ids` at positions from `position` on, which must not be
// beyond the cached length (positions from there on are overwritten), and
// answers the logits of the last one; nothing changes when it fails.
// Failures start with "forward: " ("forward moe: " for a mixture of
// experts).
//
// The products run on the model's own `WorkerPool`, with the calling thread
// taking part; `forward` blocks its caller until the pass is done.
//
// Thread-safety: one caller at a time (`forward`, `hidden` and
// `clear_kv_cache` change the cache); the model owns and joins its threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "halyn/core/error.hpp"
#include "halyn/inference/backend/local_gguf/gguf_file.hpp"
#include "halyn/inference/backend/local_gguf/kernels.hpp"
#include "halyn/inference/backend/local_gguf/worker_pool.hpp"
#include "halyn/inference/error.hpp"

namespace halyn_inference::backend::local_gguf {

struct TransformerOptions {
  // Threads of the pool, the caller included; 0 means the hardware threads.
  std::size_t threads = 0;
  // A cache smaller than the model's context length.
  std::optional<std::size_t> context_cap;
};

struct TransformerConfig {
  std::string architecture;  // "qwen3" or "qwen3moe"
  bool mixture_of_experts = false;
  std::size_t context_length = 0;
  std::size_t hidden = 0;
  std::size_t layers = 0;
  std::size_t ffn = 0;
  std::size_t heads = 0;
  std::size_t kv_heads = 0;
  std::size_t key_length = 0;
  std::size_t value_length = 0;
  float rms_eps = 1e-6f;
  double rope_base = 10000.0;
  std::size_t experts = 0;
  std::size_t experts_used = 0;
  std::size_t expert_ffn = 0;
  std::size_t vocab = 0;
};

class Transformer {
 public:
  static halyn_core::Result<std::unique_ptr<Transformer>, InferenceError> load(GgufFile file,
                                                                              TransformerOptions options = {});
  ~Transformer();

  const TransformerConfig& config() const { return config_; }
  std::size_t capacity() const { return capacity_; }
  std::size_t cached() const { return cached_; }
  std::size_t threads() const { return pool_->threads(); }

  // The logits ([vocab]) of the last of `ids` placed from `position` on.
  halyn_core::Result<std::vector<float>, InferenceError> forward(std::span<const std::uint32_t> ids,
                                                                 std::size_t position);
  // The final-normalised hidden state ([hidden]) of the last of `ids`.
  halyn_core::Result<std::vector<float>, InferenceError> hidden_state(std::span<const std::uint32_t> ids,
                                                                      std::size_t position);
  // Forgets every cached position; never fails.
  void clear_kv_cache();

 private:
  struct Layer;
  Transformer() = default;
  halyn_core::Result<void, InferenceError> check(std::span<const std::uint32_t> ids, std::size_t position) const;
  void run(std::span<const std::uint32_t> ids, std::size_t position);
  void project(const MatrixView& w, const float* x, std::size_t tokens, float* y);
  void attention(Layer& layer, std::size_t tokens, std::size_t position);
  void dense_ffn(Layer& layer, std::size_t tokens);
  void expert_ffn(Layer& layer, std::size_t tokens);
  void reserve_cache(std::size_t positions);
  InferenceError failure(std::string detail) const;

  GgufFile file_;
  TransformerConfig config_;
  std::unique_ptr<WorkerPool> pool_;
  MatrixView token_embd_;
  MatrixView output_;
  std::vector<float> output_norm_;
  std::vector<Layer> layers_;
  std::vector<double> inv_freq_;
  std::size_t capacity_ = 0;
  std::size_t cached_ = 0;
  std::size_t cache_rows_ = 0;  // positions the cache's memory holds now

  // Scratch of one pass, kept between passes so that a decode step does
  // not allocate.
  std::vector<float> x_, xb_, q_, k_, v_, attn_, gate_, up_, moe_out_, rope_cos_, rope_sin_, sums_;
  std::vector<float> router_, expert_x_, expert_gate_, expert_up_, expert_down_;
  std::vector<std::vector<std::pair<std::size_t, float>>> routed_;  // per expert: (token, weight)
  std::vector<std::size_t> expert_order_;
};

}  // namespace halyn_inference::backend::local_gguf
