#include "halyn/inference/backend/local_gguf/transformer.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace halyn_inference::backend::local_gguf {

struct Transformer::Layer {
  std::vector<float> attn_norm, q_norm, k_norm, ffn_norm;
  MatrixView q, k, v, o;
  // Dense
  MatrixView gate, up, down;
  // Mixture of experts: the router and one view per expert
  MatrixView router;
  std::vector<MatrixView> expert_gate, expert_up, expert_down;
  // Cached keys and values, [kv_head][position][length]: the keys and
  // values one head attends to are contiguous, so a tile of them is read
  // from consecutive lines.
  std::vector<float> k_cache, v_cache;
};

namespace {

using LoadResult = halyn_core::Result<void, InferenceError>;

// Rows per range of a product: enough work to be worth handing out.
constexpr std::size_t kRowGrain = 16;
// Query positions per attention item: a tile of keys meets this many
// queries of every head of a group while it is in cache.
constexpr std::size_t kQueryBlock = 16;

std::string shape_text(std::span<const std::uint64_t> dims) { return fmt::format("[{}]", fmt::join(dims, ", ")); }

class TensorReader {
 public:
  explicit TensorReader(const GgufFile& file) : file_(file) {}

  // The tensor `name` of exactly `dims` (innermost first).
  halyn_core::Result<const GgufTensor*, InferenceError> get(const std::string& name,
                                                            std::vector<std::uint64_t> dims) const {
    const GgufTensor* t = file_.tensor(name);
    if (t == nullptr) return std::unexpected(tensor_error(fmt::format("missing tensor {}", name)));
    if (t->dims != dims) {
      return std::unexpected(tensor_error(fmt::format("tensor {} has shape {} where {} is expected", name,
                                                      shape_text(t->dims), shape_text(dims))));
    }
    return t;
  }

  halyn_core::Result<MatrixView, InferenceError> matrix(const std::string& name, std::uint64_t rows,
                                                        std::uint64_t cols) const {
    HALYN_ASSIGN_OR_RETURN(const GgufTensor* t, get(name, {cols, rows}));
    return MatrixView{t->type, t->data.data(), rows, cols, t->row_bytes()};
  }

  // One view per expert of a [experts, rows, cols] tensor.
  halyn_core::Result<std::vector<MatrixView>, InferenceError> experts(const std::string& name, std::uint64_t experts,
                                                                      std::uint64_t rows, std::uint64_t cols) const {
    HALYN_ASSIGN_OR_RETURN(const GgufTensor* t, get(name, {cols, rows, experts}));
    std::vector<MatrixView> out;
    const std::size_t row_bytes = t->row_bytes();
    for (std::uint64_t e = 0; e < experts; ++e) {
      out.push_back({t->type, t->data.data() + e * rows * row_bytes, rows, cols, row_bytes});
    }
    return out;
  }

  halyn_core::Result<std::vector<float>, InferenceError> vector(const std::string& name, std::uint64_t n) const {
    HALYN_ASSIGN_OR_RETURN(const GgufTensor* t, get(name, {n}));
    std::vector<float> out(n);
    kernels::dequantize_row(t->type, t->data.data(), out.data(), n);
    return out;
  }

 private:
  const GgufFile& file_;
};

halyn_core::Result<std::size_t, InferenceError> count_key(const GgufFile& file, const std::string& key,
                                                          std::optional<std::size_t> fallback) {
  const MetadataValue* v = file.find(key);
  if (v == nullptr) {
    if (fallback) return *fallback;
    return std::unexpected(tensor_error(fmt::format("missing metadata {}", key)));
  }
  auto n = v->as_unsigned();
  if (!n || *n == 0 || *n > (std::uint64_t{1} << 32)) {
    return std::unexpected(tensor_error(fmt::format("metadata {} is not a positive count", key)));
  }
  return static_cast<std::size_t>(*n);
}

halyn_core::Result<double, InferenceError> number_key(const GgufFile& file, const std::string& key, double fallback) {
  const MetadataValue* v = file.find(key);
  if (v == nullptr) return fallback;
  auto n = v->as_number();
  if (!n || !std::isfinite(*n) || *n <= 0) {
    return std::unexpected(tensor_error(fmt::format("metadata {} is not a positive number", key)));
  }
  return *n;
}

void rms_norm(const float* x, const float* w, float* y, std::size_t n, float eps) {
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += static_cast<double>(x[i]) * x[i];
  const float scale = static_cast<float>(1.0 / std::sqrt(sum / static_cast<double>(n) + eps));
  for (std::size_t i = 0; i < n; ++i) y[i] = x[i] * scale * w[i];
}

void rope(float* v, std::size_t length, const float* cos, const float* sin) {
  const std::size_t half = length / 2;
  for (std::size_t i = 0; i < half; ++i) {
    const float a = v[i], b = v[i + half];
    v[i] = a * cos[i] - b * sin[i];
    v[i + half] = a * sin[i] + b * cos[i];
  }
}

void swiglu(float* gate, const float* up, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) gate[i] = gate[i] / (1.0f + std::exp(-gate[i])) * up[i];
}

void grow(std::vector<float>& v, std::size_t n) {
  if (v.size() < n) v.resize(n);
}

}  // namespace

Transformer::~Transformer() = default;

InferenceError Transformer::failure(std::string detail) const {
  return InferenceError::inference_failed(
      fmt::format("{}: {}", config_.mixture_of_experts ? "forward moe" : "forward", detail));
}

halyn_core::Result<std::unique_ptr<Transformer>, InferenceError> Transformer::load(GgufFile file,
                                                                                  TransformerOptions options) {
  std::unique_ptr<Transformer> m(new Transformer());
  TransformerConfig& c = m->config_;
  const MetadataValue* arch = file.find("general.architecture");
  if (arch == nullptr || arch->as_string() == nullptr) {
    return std::unexpected(tensor_error("missing metadata general.architecture"));
  }
  c.architecture = *arch->as_string();
  if (c.architecture != "qwen3" && c.architecture != "qwen3moe") {
    return std::unexpected(tensor_error(
        fmt::format("unsupported architecture '{}' (qwen3 and qwen3moe are run)", c.architecture)));
  }
  c.mixture_of_experts = c.architecture == "qwen3moe";
  const std::string a = c.architecture + ".";
  HALYN_ASSIGN_OR_RETURN(c.context_length, count_key(file, a + "context_length", std::nullopt));
  HALYN_ASSIGN_OR_RETURN(c.hidden, count_key(file, a + "embedding_length", std::nullopt));
  HALYN_ASSIGN_OR_RETURN(c.layers, count_key(file, a + "block_count", std::nullopt));
  HALYN_ASSIGN_OR_RETURN(c.heads, count_key(file, a + "attention.head_count", std::nullopt));
  HALYN_ASSIGN_OR_RETURN(c.kv_heads, count_key(file, a + "attention.head_count_kv", c.heads));
  HALYN_ASSIGN_OR_RETURN(c.key_length, count_key(file, a + "attention.key_length", c.hidden / c.heads));
  HALYN_ASSIGN_OR_RETURN(c.value_length, count_key(file, a + "attention.value_length", c.key_length));
  HALYN_ASSIGN_OR_RETURN(double eps, number_key(file, a + "attention.layer_norm_rms_epsilon", 1e-6));
  c.rms_eps = static_cast<float>(eps);
  HALYN_ASSIGN_OR_RETURN(c.rope_base, number_key(file, a + "rope.freq_base", 10000.0));
  if (c.heads % c.kv_heads != 0) {
    return std::unexpected(tensor_error(fmt::format("{} heads do not share {} key/value heads evenly", c.heads,
                                                    c.kv_heads)));
  }
  if (c.key_length % 2 != 0) return std::unexpected(tensor_error("key length must be even for rotary positions"));
  if (c.mixture_of_experts) {
    HALYN_ASSIGN_OR_RETURN(c.experts, count_key(file, a + "expert_count", std::nullopt));
    HALYN_ASSIGN_OR_RETURN(c.experts_used, count_key(file, a + "expert_used_count", std::nullopt));
    HALYN_ASSIGN_OR_RETURN(c.expert_ffn, count_key(file, a + "expert_feed_forward_length", std::nullopt));
    if (c.experts_used > c.experts) {
      return std::unexpected(tensor_error(
          fmt::format("{} experts used of only {} experts", c.experts_used, c.experts)));
    }
  } else {
    HALYN_ASSIGN_OR_RETURN(c.ffn, count_key(file, a + "feed_forward_length", std::nullopt));
  }

  const TensorReader t(file);
  const GgufTensor* embd = file.tensor("token_embd.weight");
  if (embd == nullptr) return std::unexpected(tensor_error("missing tensor token_embd.weight"));
  if (embd->dims.size() != 2 || embd->dims[0] != c.hidden) {
    return std::unexpected(tensor_error(fmt::format("tensor token_embd.weight has shape {} for {} embedding values",
                                                    shape_text(embd->dims), c.hidden)));
  }
  c.vocab = embd->dims[1];
  HALYN_ASSIGN_OR_RETURN(m->token_embd_, t.matrix("token_embd.weight", c.vocab, c.hidden));
  if (file.tensor("output.weight") != nullptr) {
    HALYN_ASSIGN_OR_RETURN(m->output_, t.matrix("output.weight", c.vocab, c.hidden));
  } else {
    m->output_ = m->token_embd_;
  }
  HALYN_ASSIGN_OR_RETURN(m->output_norm_, t.vector("output_norm.weight", c.hidden));

  const std::size_t q_dim = c.heads * c.key_length;
  const std::size_t k_dim = c.kv_heads * c.key_length;
  const std::size_t v_dim = c.kv_heads * c.value_length;
  m->layers_.resize(c.layers);
  for (std::size_t i = 0; i < c.layers; ++i) {
    Layer& l = m->layers_[i];
    const std::string p = fmt::format("blk.{}.", i);
    HALYN_ASSIGN_OR_RETURN(l.attn_norm, t.vector(p + "attn_norm.weight", c.hidden));
    HALYN_ASSIGN_OR_RETURN(l.q_norm, t.vector(p + "attn_q_norm.weight", c.key_length));
    HALYN_ASSIGN_OR_RETURN(l.k_norm, t.vector(p + "attn_k_norm.weight", c.key_length));
    HALYN_ASSIGN_OR_RETURN(l.ffn_norm, t.vector(p + "ffn_norm.weight", c.hidden));
    HALYN_ASSIGN_OR_RETURN(l.q, t.matrix(p + "attn_q.weight", q_dim, c.hidden));
    HALYN_ASSIGN_OR_RETURN(l.k, t.matrix(p + "attn_k.weight", k_dim, c.hidden));
    HALYN_ASSIGN_OR_RETURN(l.v, t.matrix(p + "attn_v.weight", v_dim, c.hidden));
    HALYN_ASSIGN_OR_RETURN(l.o, t.matrix(p + "attn_output.weight", c.hidden, c.heads * c.value_length));
    if (c.mixture_of_experts) {
      HALYN_ASSIGN_OR_RETURN(l.router, t.matrix(p + "ffn_gate_inp.weight", c.experts, c.hidden));
      HALYN_ASSIGN_OR_RETURN(l.expert_gate, t.experts(p + "ffn_gate_exps.weight", c.experts, c.expert_ffn, c.hidden));
      HALYN_ASSIGN_OR_RETURN(l.expert_up, t.experts(p + "ffn_up_exps.weight", c.experts, c.expert_ffn, c.hidden));
      HALYN_ASSIGN_OR_RETURN(l.expert_down, t.experts(p + "ffn_down_exps.weight", c.experts, c.hidden, c.expert_ffn));
    } else {
      HALYN_ASSIGN_OR_RETURN(l.gate, t.matrix(p + "ffn_gate.weight", c.ffn, c.hidden));
      HALYN_ASSIGN_OR_RETURN(l.up, t.matrix(p + "ffn_up.weight", c.ffn, c.hidden));
      HALYN_ASSIGN_OR_RETURN(l.down, t.matrix(p + "ffn_down.weight", c.hidden, c.ffn));
    }
  }

  m->capacity_ = options.context_cap ? std::min(*options.context_cap, c.context_length) : c.context_length;
  const std::size_t half = c.key_length / 2;
  m->inv_freq_.resize(half);
  for (std::size_t i = 0; i < half; ++i) {
    m->inv_freq_[i] = std::pow(c.rope_base, -2.0 * static_cast<double>(i) / static_cast<double>(c.key_length));
  }
  std::size_t threads = options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  auto pool = WorkerPool::start(threads);
  if (!pool) return std::unexpected(InferenceError::inference_failed("tensor: " + pool.error().message));
  m->pool_ = std::move(*pool);
  m->file_ = std::move(file);
  return m;
}

void Transformer::clear_kv_cache() { cached_ = 0; }

halyn_core::Result<void, InferenceError> Transformer::check(std::span<const std::uint32_t> ids,
                                                            std::size_t position) const {
  if (ids.empty()) return std::unexpected(failure("no token ids to run"));
  if (position > cached_) {
    return std::unexpected(failure(fmt::format("position {} is beyond the {} cached positions", position, cached_)));
  }
  if (ids.size() > capacity_ - position) {
    return std::unexpected(failure(fmt::format("context of {} positions exceeded", capacity_)));
  }
  for (std::uint32_t id : ids) {
    if (id >= config_.vocab) {
      return std::unexpected(
          failure(fmt::format("token id {} is outside the vocabulary of {} tokens", id, config_.vocab)));
    }
  }
  return {};
}

halyn_core::Result<std::vector<float>, InferenceError> Transformer::forward(std::span<const std::uint32_t> ids,
                                                                            std::size_t position) {
  HALYN_TRY(check(ids, position));
  run(ids, position);
  // Only the last position's logits are asked for: one product, not one
  // per prompt token.
  std::vector<float> logits(config_.vocab);
  project(output_, xb_.data() + (ids.size() - 1) * config_.hidden, 1, logits.data());
  return logits;
}

halyn_core::Result<std::vector<float>, InferenceError> Transformer::hidden_state(std::span<const std::uint32_t> ids,
                                                                                 std::size_t position) {
  HALYN_TRY(check(ids, position));
  run(ids, position);
  const float* last = xb_.data() + (ids.size() - 1) * config_.hidden;
  return std::vector<float>(last, last + config_.hidden);
}

void Transformer::reserve_cache(std::size_t positions) {
  if (positions <= cache_rows_) return;
  // Doubling keeps the copies of a long generation few; the cap bounds it.
  const std::size_t rows = std::min(capacity_, std::max(positions, cache_rows_ * 2));
  const std::size_t heads = config_.kv_heads;
  auto relay = [&](std::vector<float>& cache, std::size_t length) {
    std::vector<float> wider(rows * heads * length);
    for (std::size_t hd = 0; hd < heads && cache_rows_ > 0; ++hd) {
      std::copy_n(cache.data() + hd * cache_rows_ * length, cached_ * length, wider.data() + hd * rows * length);
    }
    cache = std::move(wider);
  };
  for (Layer& l : layers_) {
    relay(l.k_cache, config_.key_length);
    relay(l.v_cache, config_.value_length);
  }
  cache_rows_ = rows;
}

void Transformer::project(const MatrixView& w, const float* x, std::size_t tokens, float* y) {
  if (tokens == 1) {
    const float* sums = nullptr;
    if (w.type == TensorType::q4_k) {
      grow(sums_, w.cols / 32);
      kernels::block_sums(x, w.cols, sums_.data());
      sums = sums_.data();
    }
    pool_->run(w.rows, kRowGrain,
               [&](std::size_t b, std::size_t e) { kernels::matvec(w, x, sums, y + b, b, e); });
    return;
  }
  // Ranges of whole groups of four rows keep the four-row product busy.
  pool_->run(w.rows, 4 * ((kRowGrain + 3) / 4),
             [&](std::size_t b, std::size_t e) { kernels::matmul(w, x, tokens, y, w.rows, b, e); });
}

void Transformer::run(std::span<const std::uint32_t> ids, std::size_t position) {
  const TransformerConfig& c = config_;
  const std::size_t n = ids.size();
  const std::size_t h = c.hidden;
  reserve_cache(position + n);
  grow(x_, n * h);
  grow(xb_, n * h);
  grow(q_, n * c.heads * c.key_length);
  grow(k_, n * c.kv_heads * c.key_length);
  grow(v_, n * c.kv_heads * c.value_length);
  grow(attn_, n * c.heads * c.value_length);
  const std::size_t half = c.key_length / 2;
  grow(rope_cos_, n * half);
  grow(rope_sin_, n * half);
  for (std::size_t t = 0; t < n; ++t) {
    kernels::dequantize_row(token_embd_.type, token_embd_.row(ids[t]), x_.data() + t * h, h);
    for (std::size_t i = 0; i < half; ++i) {
      const double angle = static_cast<double>(position + t) * inv_freq_[i];
      rope_cos_[t * half + i] = static_cast<float>(std::cos(angle));
      rope_sin_[t * half + i] = static_cast<float>(std::sin(angle));
    }
  }
  for (Layer& l : layers_) {
    for (std::size_t t = 0; t < n; ++t) rms_norm(x_.data() + t * h, l.attn_norm.data(), xb_.data() + t * h, h, c.rms_eps);
    attention(l, n, position);
    for (std::size_t t = 0; t < n; ++t) rms_norm(x_.data() + t * h, l.ffn_norm.data(), xb_.data() + t * h, h, c.rms_eps);
    if (c.mixture_of_experts) {
      expert_ffn(l, n);
    } else {
      dense_ffn(l, n);
    }
  }
  for (std::size_t t = 0; t < n; ++t) rms_norm(x_.data() + t * h, output_norm_.data(), xb_.data() + t * h, h, c.rms_eps);
  cached_ = position + n;
}

void Transformer::attention(Layer& l, std::size_t n, std::size_t position) {
  const TransformerConfig& c = config_;
  const std::size_t kl = c.key_length, vl = c.value_length;
  const std::size_t q_dim = c.heads * kl, k_dim = c.kv_heads * kl, v_dim = c.kv_heads * vl;
  project(l.q, xb_.data(), n, q_.data());
  project(l.k, xb_.data(), n, k_.data());
  project(l.v, xb_.data(), n, v_.data());
  const std::size_t half = kl / 2;
  for (std::size_t t = 0; t < n; ++t) {
    const float* cos = rope_cos_.data() + t * half;
    const float* sin = rope_sin_.data() + t * half;
    for (std::size_t hd = 0; hd < c.heads; ++hd) {
      float* v = q_.data() + t * q_dim + hd * kl;
      rms_norm(v, l.q_norm.data(), v, kl, c.rms_eps);
      rope(v, kl, cos, sin);
    }
    for (std::size_t hd = 0; hd < c.kv_heads; ++hd) {
      float* v = k_.data() + t * k_dim + hd * kl;
      rms_norm(v, l.k_norm.data(), v, kl, c.rms_eps);
      rope(v, kl, cos, sin);
    }
    for (std::size_t hd = 0; hd < c.kv_heads; ++hd) {
      const std::size_t at = hd * cache_rows_ + position + t;
      std::copy_n(k_.data() + t * k_dim + hd * kl, kl, l.k_cache.data() + at * kl);
      std::copy_n(v_.data() + t * v_dim + hd * vl, vl, l.v_cache.data() + at * vl);
    }
  }
  const std::size_t group = c.heads / c.kv_heads;
  const float scale = static_cast<float>(1.0 / std::sqrt(static_cast<double>(kl)));
  // One item per (block of query positions, key/value head): the scores of
  // the block's queries of every head of the group against the cached keys
  // are one small product, the weighted sum of the values another. A row's
  // scores and sums do not depend on the block it falls in, so neither the
  // thread count nor the split changes a value.
  const std::size_t blocks = (n + kQueryBlock - 1) / kQueryBlock;
  pool_->run(blocks * c.kv_heads, 1, [&](std::size_t begin, std::size_t end) {
    thread_local std::vector<float> scores;
    for (std::size_t item = begin; item < end; ++item) {
      const std::size_t t0 = item / c.kv_heads * kQueryBlock, kv = item % c.kv_heads;
      const std::size_t count = std::min(kQueryBlock, n - t0);
      // Keys up to the block's last position; a row stops at its own.
      const std::size_t keys = position + t0 + count;
      grow(scores, group * count * keys);
      const float* k_head = l.k_cache.data() + kv * cache_rows_ * kl;
      const float* v_head = l.v_cache.data() + kv * cache_rows_ * vl;
      for (std::size_t g = 0; g < group; ++g) {
        const std::size_t hd = kv * group + g;
        float* block = scores.data() + g * count * keys;
        kernels::dot_products(q_.data() + t0 * q_dim + hd * kl, count, q_dim, k_head, keys, kl, kl, block, keys);
        for (std::size_t t = 0; t < count; ++t) {
          float* row = block + t * keys;
          const std::size_t length = position + t0 + t + 1;
          float max = -INFINITY;
          for (std::size_t j = 0; j < length; ++j) {
            row[j] *= scale;
            max = std::max(max, row[j]);
          }
          float sum = 0;
          for (std::size_t j = 0; j < length; ++j) {
            row[j] = std::exp(row[j] - max);
            sum += row[j];
          }
          const float inverse = 1.0f / sum;
          for (std::size_t j = 0; j < length; ++j) row[j] *= inverse;
          std::fill(row + length, row + keys, 0.0f);
        }
        kernels::weighted_sums(block, count, keys, v_head, keys, vl, attn_.data() + t0 * c.heads * vl + hd * vl,
                               c.heads * vl, vl);
      }
    }
  });
  // The output projection lands in xb_, which is free again, and joins the
  // residual stream.
  project(l.o, attn_.data(), n, xb_.data());
  for (std::size_t i = 0; i < n * c.hidden; ++i) x_[i] += xb_[i];
}

void Transformer::dense_ffn(Layer& l, std::size_t n) {
  const std::size_t f = config_.ffn;
  grow(gate_, n * f);
  grow(up_, n * f);
  project(l.gate, xb_.data(), n, gate_.data());
  project(l.up, xb_.data(), n, up_.data());
  // The activation's exponentials are a few million a prompt: spread over
  // the pool by token, each value computed alone.
  pool_->run(n, 1, [&](std::size_t b, std::size_t e) { swiglu(gate_.data() + b * f, up_.data() + b * f, (e - b) * f); });
  project(l.down, gate_.data(), n, xb_.data());
  for (std::size_t i = 0; i < n * config_.hidden; ++i) x_[i] += xb_[i];
}

void Transformer::expert_ffn(Layer& l, std::size_t n) {
  const TransformerConfig& c = config_;
  const std::size_t h = c.hidden, f = c.expert_ffn, experts = c.experts;
  grow(router_, n * experts);
  project(l.router, xb_.data(), n, router_.data());
  // Per expert, the tokens routed to it and their weights.
  auto& routed = routed_;
  routed.resize(experts);
  for (auto& list : routed) list.clear();
  auto& order = expert_order_;
  order.resize(experts);
  for (std::size_t t = 0; t < n; ++t) {
    float* p = router_.data() + t * experts;
    const float max = *std::max_element(p, p + experts);
    float sum = 0;
    for (std::size_t e = 0; e < experts; ++e) sum += (p[e] = std::exp(p[e] - max));
    for (std::size_t e = 0; e < experts; ++e) p[e] /= sum;
    std::iota(order.begin(), order.end(), 0);
    // Highest probability first, the lower index among equals.
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(c.experts_used), order.end(),
                      [&](std::size_t a, std::size_t b) { return p[a] > p[b] || (p[a] == p[b] && a < b); });
    float chosen = 0;
    for (std::size_t k = 0; k < c.experts_used; ++k) chosen += p[order[k]];
    for (std::size_t k = 0; k < c.experts_used; ++k) routed[order[k]].emplace_back(t, p[order[k]] / chosen);
  }
  grow(moe_out_, n * h);
  std::fill_n(moe_out_.data(), n * h, 0.0f);
  for (std::size_t e = 0; e < experts; ++e) {
    const auto& tokens = routed[e];
    if (tokens.empty()) continue;
    const std::size_t m = tokens.size();
    grow(expert_x_, m * h);
    grow(expert_gate_, m * f);
    grow(expert_up_, m * f);
    grow(expert_down_, m * h);
    for (std::size_t i = 0; i < m; ++i) std::copy_n(xb_.data() + tokens[i].first * h, h, expert_x_.data() + i * h);
    project(l.expert_gate[e], expert_x_.data(), m, expert_gate_.data());
    project(l.expert_up[e], expert_x_.data(), m, expert_up_.data());
    swiglu(expert_gate_.data(), expert_up_.data(), m * f);
    project(l.expert_down[e], expert_gate_.data(), m, expert_down_.data());
    for (std::size_t i = 0; i < m; ++i) {
      kernels::axpy(tokens[i].second, expert_down_.data() + i * h, moe_out_.data() + tokens[i].first * h, h);
    }
  }
  for (std::size_t i = 0; i < n * h; ++i) x_[i] += moe_out_[i];
}

}  // namespace halyn_inference::backend::local_gguf
