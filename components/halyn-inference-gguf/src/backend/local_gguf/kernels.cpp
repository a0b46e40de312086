#include "halyn/inference/backend/local_gguf/kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#define HALYN_GGUF_X86 1
#define HALYN_AVX2 __attribute__((target("avx2,fma,f16c")))
#endif

namespace halyn_inference::backend::local_gguf::kernels {

namespace {

// Block layouts of the format (little-endian, packed).
struct BlockQ8_0 {
  std::uint16_t d;
  std::int8_t qs[32];
};
static_assert(sizeof(BlockQ8_0) == 34);

struct BlockQ4K {
  std::uint16_t d;
  std::uint16_t dmin;
  std::uint8_t scales[12];  // eight 6-bit scales and eight 6-bit mins
  std::uint8_t qs[128];     // 4-bit values, two per byte
};
static_assert(sizeof(BlockQ4K) == 144);

struct BlockQ6K {
  std::uint8_t ql[128];  // low 4 bits
  std::uint8_t qh[64];   // high 2 bits
  std::int8_t scales[16];
  std::uint16_t d;
};
static_assert(sizeof(BlockQ6K) == 210);

// Scale and min of sub-block j (of 8) of a Q4_K block.
inline void q4k_scale_min(int j, const std::uint8_t* q, std::uint8_t& scale, std::uint8_t& min) {
  if (j < 4) {
    scale = q[j] & 63;
    min = q[j + 4] & 63;
  } else {
    scale = static_cast<std::uint8_t>((q[j + 4] & 0xF) | ((q[j - 4] >> 6) << 4));
    min = static_cast<std::uint8_t>((q[j + 4] >> 4) | ((q[j] >> 6) << 4));
  }
}

template <class Block>
const Block* blocks_of(const std::byte* row) {
  // The blocks are read through this pointer only with byte-wise or
  // unaligned loads; their fields are copied out with memcpy-like access.
  return reinterpret_cast<const Block*>(row);
}

inline std::uint16_t load_u16(const std::uint16_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

void dequantize_portable(TensorType type, const std::byte* row, float* y, std::size_t n) {
  switch (type) {
    case TensorType::f32: std::memcpy(y, row, n * 4); return;
    case TensorType::f16:
      for (std::size_t i = 0; i < n; ++i) {
        std::uint16_t bits;
        std::memcpy(&bits, row + 2 * i, 2);
        y[i] = f16_to_f32(bits);
      }
      return;
    case TensorType::q8_0: {
      const auto* b = blocks_of<BlockQ8_0>(row);
      for (std::size_t i = 0; i < n / 32; ++i, y += 32) {
        const float d = f16_to_f32(load_u16(&b[i].d));
        for (int l = 0; l < 32; ++l) y[l] = d * static_cast<float>(b[i].qs[l]);
      }
      return;
    }
    case TensorType::q4_k: {
      const auto* b = blocks_of<BlockQ4K>(row);
      for (std::size_t i = 0; i < n / 256; ++i) {
        const float d = f16_to_f32(load_u16(&b[i].d));
        const float dmin = f16_to_f32(load_u16(&b[i].dmin));
        const std::uint8_t* q = b[i].qs;
        for (int j = 0; j < 4; ++j, q += 32) {
          std::uint8_t sc, m;
          q4k_scale_min(2 * j, b[i].scales, sc, m);
          const float d1 = d * sc, m1 = dmin * m;
          q4k_scale_min(2 * j + 1, b[i].scales, sc, m);
          const float d2 = d * sc, m2 = dmin * m;
          for (int l = 0; l < 32; ++l) *y++ = d1 * static_cast<float>(q[l] & 0xF) - m1;
          for (int l = 0; l < 32; ++l) *y++ = d2 * static_cast<float>(q[l] >> 4) - m2;
        }
      }
      return;
    }
    case TensorType::q6_k: {
      const auto* b = blocks_of<BlockQ6K>(row);
      for (std::size_t i = 0; i < n / 256; ++i) {
        const float d = f16_to_f32(load_u16(&b[i].d));
        const std::uint8_t* ql = b[i].ql;
        const std::uint8_t* qh = b[i].qh;
        const std::int8_t* sc = b[i].scales;
        for (int half = 0; half < 2; ++half, y += 128, ql += 64, qh += 32, sc += 8) {
          for (int l = 0; l < 32; ++l) {
            const int is = l / 16;
            const int q1 = ((ql[l] & 0xF) | (((qh[l] >> 0) & 3) << 4)) - 32;
            const int q2 = ((ql[l + 32] & 0xF) | (((qh[l] >> 2) & 3) << 4)) - 32;
            const int q3 = ((ql[l] >> 4) | (((qh[l] >> 4) & 3) << 4)) - 32;
            const int q4 = ((ql[l + 32] >> 4) | (((qh[l] >> 6) & 3) << 4)) - 32;
            y[l] = d * sc[is] * static_cast<float>(q1);
            y[l + 32] = d * sc[is + 2] * static_cast<float>(q2);
            y[l + 64] = d * sc[is + 4] * static_cast<float>(q3);
            y[l + 96] = d * sc[is + 6] * static_cast<float>(q4);
          }
        }
      }
      return;
    }
  }
}

float dot_portable(const float* a, const float* b, std::size_t n) {
  float s[8] = {};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    for (int k = 0; k < 8; ++k) s[k] += a[i + k] * b[i + k];
  float total = ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
  for (; i < n; ++i) total += a[i] * b[i];
  return total;
}

// One row through a dequantised copy: the portable product.
float row_dot_portable(TensorType type, const std::byte* row, const float* x, std::size_t n) {
  if (type == TensorType::f32) return dot_portable(reinterpret_cast<const float*>(row), x, n);
  thread_local std::vector<float> buffer;
  buffer.resize(n);
  dequantize_portable(type, row, buffer.data(), n);
  return dot_portable(buffer.data(), x, n);
}

void weighted_sums_portable(const float* weights, std::size_t vectors, std::size_t w_stride, const float* rows,
                            std::size_t count, std::size_t stride, float* y, std::size_t y_stride, std::size_t n) {
  for (std::size_t r = 0; r < vectors; ++r) {
    float* out = y + r * y_stride;
    std::fill(out, out + n, 0.0f);
    for (std::size_t j = 0; j < count; ++j) {
      const float s = weights[r * w_stride + j];
      const float* row = rows + j * stride;
      for (std::size_t i = 0; i < n; ++i) out[i] = std::fma(s, row[i], out[i]);
    }
  }
}

#if HALYN_GGUF_X86

HALYN_AVX2 inline float hsum(__m256 v) {
  __m128 lo = _mm256_castps256_ps128(v);
  __m128 hi = _mm256_extractf128_ps(v, 1);
  lo = _mm_add_ps(lo, hi);
  __m128 shuf = _mm_movehdup_ps(lo);
  __m128 sums = _mm_add_ps(lo, shuf);
  shuf = _mm_movehl_ps(shuf, sums);
  sums = _mm_add_ss(sums, shuf);
  return _mm_cvtss_f32(sums);
}

HALYN_AVX2 inline __m256 bytes_to_ps(__m128i eight_bytes_signed) {
  return _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(eight_bytes_signed));
}

HALYN_AVX2 float dot_avx2(const float* a, const float* b, std::size_t n) {
  __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
    s1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), s1);
  }
  for (; i + 8 <= n; i += 8) s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
  float total = hsum(_mm256_add_ps(s0, s1));
  for (; i < n; ++i) total += a[i] * b[i];
  return total;
}

HALYN_AVX2 float dot_f16_avx2(const std::byte* row, const float* x, std::size_t n) {
  __m256 acc = _mm256_setzero_ps();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * i));
    acc = _mm256_fmadd_ps(_mm256_cvtph_ps(h), _mm256_loadu_ps(x + i), acc);
  }
  float total = hsum(acc);
  for (; i < n; ++i) {
    std::uint16_t bits;
    std::memcpy(&bits, row + 2 * i, 2);
    total += f16_to_f32(bits) * x[i];
  }
  return total;
}

HALYN_AVX2 float dot_q8_0_avx2(const std::byte* row, const float* x, std::size_t n) {
  const auto* b = blocks_of<BlockQ8_0>(row);
  __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps();
  for (std::size_t i = 0; i < n / 32; ++i, x += 32) {
    const auto* qs = reinterpret_cast<const std::uint8_t*>(b[i].qs);
    __m256 s = _mm256_mul_ps(bytes_to_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(qs))), _mm256_loadu_ps(x));
    s = _mm256_fmadd_ps(bytes_to_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(qs + 8))),
                        _mm256_loadu_ps(x + 8), s);
    __m256 t = _mm256_mul_ps(bytes_to_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(qs + 16))),
                             _mm256_loadu_ps(x + 16));
    t = _mm256_fmadd_ps(bytes_to_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(qs + 24))),
                        _mm256_loadu_ps(x + 24), t);
    const __m256 d = _mm256_set1_ps(f16_to_f32(load_u16(&b[i].d)));
    acc0 = _mm256_fmadd_ps(d, s, acc0);
    acc1 = _mm256_fmadd_ps(d, t, acc1);
  }
  return hsum(_mm256_add_ps(acc0, acc1));
}

// Unsigned bytes 0..15 (or 0..63) to floats, eight at a time.
HALYN_AVX2 inline __m256 ubytes_to_ps(__m128i eight_bytes) {
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(eight_bytes));
}

HALYN_AVX2 float dot_q4_k_avx2(const std::byte* row, const float* x, const float* x_sums, std::size_t n) {
  const auto* b = blocks_of<BlockQ4K>(row);
  __m256 acc = _mm256_setzero_ps();
  float min_total = 0.0f;
  const __m128i low_mask = _mm_set1_epi8(0x0F);
  for (std::size_t i = 0; i < n / 256; ++i) {
    const float d = f16_to_f32(load_u16(&b[i].d));
    const float dmin = f16_to_f32(load_u16(&b[i].dmin));
    const std::uint8_t* q = b[i].qs;
    for (int j = 0; j < 4; ++j, q += 32, x += 64, x_sums += 2) {
      std::uint8_t sc_lo, m_lo, sc_hi, m_hi;
      q4k_scale_min(2 * j, b[i].scales, sc_lo, m_lo);
      q4k_scale_min(2 * j + 1, b[i].scales, sc_hi, m_hi);
      __m256 lo = _mm256_setzero_ps(), hi = _mm256_setzero_ps();
      for (int k = 0; k < 32; k += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + k));
        const __m128i l = _mm_and_si128(bytes, low_mask);
        const __m128i h = _mm_and_si128(_mm_srli_epi16(bytes, 4), low_mask);
        lo = _mm256_fmadd_ps(ubytes_to_ps(l), _mm256_loadu_ps(x + k), lo);
        lo = _mm256_fmadd_ps(ubytes_to_ps(_mm_srli_si128(l, 8)), _mm256_loadu_ps(x + k + 8), lo);
        hi = _mm256_fmadd_ps(ubytes_to_ps(h), _mm256_loadu_ps(x + 32 + k), hi);
        hi = _mm256_fmadd_ps(ubytes_to_ps(_mm_srli_si128(h, 8)), _mm256_loadu_ps(x + 32 + k + 8), hi);
      }
      acc = _mm256_fmadd_ps(_mm256_set1_ps(d * sc_lo), lo, acc);
      acc = _mm256_fmadd_ps(_mm256_set1_ps(d * sc_hi), hi, acc);
      min_total += dmin * (m_lo * x_sums[0] + m_hi * x_sums[1]);
    }
  }
  return hsum(acc) - min_total;
}

HALYN_AVX2 float dot_q6_k_avx2(const std::byte* row, const float* x, std::size_t n) {
  const auto* b = blocks_of<BlockQ6K>(row);
  __m256 acc = _mm256_setzero_ps();
  const __m256i low_mask = _mm256_set1_epi8(0x0F);
  const __m256i two_bits = _mm256_set1_epi8(0x03);
  const __m256i bias = _mm256_set1_epi8(32);
  for (std::size_t i = 0; i < n / 256; ++i) {
    const float d = f16_to_f32(load_u16(&b[i].d));
    const std::uint8_t* ql = b[i].ql;
    const std::uint8_t* qh = b[i].qh;
    const std::int8_t* sc = b[i].scales;
    for (int half = 0; half < 2; ++half, ql += 64, qh += 32, sc += 8, x += 128) {
      const __m256i l0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ql));
      const __m256i l1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ql + 32));
      const __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(qh));
      __m256i q[4];
      q[0] = _mm256_or_si256(_mm256_and_si256(l0, low_mask), _mm256_slli_epi16(_mm256_and_si256(h, two_bits), 4));
      q[1] = _mm256_or_si256(_mm256_and_si256(l1, low_mask),
                             _mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(h, 2), two_bits), 4));
      q[2] = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(l0, 4), low_mask),
                             _mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(h, 4), two_bits), 4));
      q[3] = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(l1, 4), low_mask),
                             _mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(h, 6), two_bits), 4));
      for (int k = 0; k < 4; ++k) {
        alignas(32) std::int8_t v[32];
        _mm256_store_si256(reinterpret_cast<__m256i*>(v), _mm256_sub_epi8(q[k], bias));
        const float* xk = x + 32 * k;
        for (int g = 0; g < 2; ++g) {
          const __m128i sixteen = _mm_load_si128(reinterpret_cast<const __m128i*>(v + 16 * g));
          __m256 s = _mm256_mul_ps(bytes_to_ps(sixteen), _mm256_loadu_ps(xk + 16 * g));
          s = _mm256_fmadd_ps(bytes_to_ps(_mm_srli_si128(sixteen, 8)), _mm256_loadu_ps(xk + 16 * g + 8), s);
          acc = _mm256_fmadd_ps(_mm256_set1_ps(d * sc[g + 2 * k]), s, acc);
        }
      }
    }
  }
  return hsum(acc);
}

// Rows × tokens products of dequantised rows: R rows (each `n` floats,
// `w_stride` apart) against T token vectors (each `n` floats, `x_stride`
// apart), one accumulator per product, so every product sums its terms in
// the same order whatever tile it falls in: results do not depend on how
// rows and tokens are split into tiles or among threads. Four rows by three
// tokens keep twelve accumulators and the seven vectors they meet in the
// sixteen registers: seven loads per twelve multiply-adds.
template <int R, int T>
HALYN_AVX2 void tile_avx2(const float* w, std::size_t w_stride, const float* x, std::size_t x_stride, std::size_t n,
                          float* y, std::size_t y_stride) {
  __m256 acc[R][T];
  for (int r = 0; r < R; ++r)
    for (int t = 0; t < T; ++t) acc[r][t] = _mm256_setzero_ps();
  for (std::size_t i = 0; i < n; i += 8) {
    __m256 xv[T];
    for (int t = 0; t < T; ++t) xv[t] = _mm256_loadu_ps(x + t * x_stride + i);
    for (int r = 0; r < R; ++r) {
      const __m256 wv = _mm256_loadu_ps(w + r * w_stride + i);
      for (int t = 0; t < T; ++t) acc[r][t] = _mm256_fmadd_ps(wv, xv[t], acc[r][t]);
    }
  }
  for (int t = 0; t < T; ++t)
    for (int r = 0; r < R; ++r) y[t * y_stride + r] = hsum(acc[r][t]);
}

template <int R>
HALYN_AVX2 void tokens_avx2(const float* w, std::size_t w_stride, const float* x, std::size_t x_stride, std::size_t n,
                            std::size_t tokens, float* y, std::size_t y_stride) {
  std::size_t t = 0;
  for (; t + 3 <= tokens; t += 3) tile_avx2<R, 3>(w, w_stride, x + t * x_stride, x_stride, n, y + t * y_stride, y_stride);
  if (tokens - t == 2) tile_avx2<R, 2>(w, w_stride, x + t * x_stride, x_stride, n, y + t * y_stride, y_stride);
  if (tokens - t == 1) tile_avx2<R, 1>(w, w_stride, x + t * x_stride, x_stride, n, y + t * y_stride, y_stride);
}

// Rows [0, rows) of a panel against every token, a tile of tokens at a time
// meeting every row of the panel while both are in cache.
HALYN_AVX2 void panel_avx2(const float* w, std::size_t w_stride, std::size_t rows, const float* x,
                           std::size_t x_stride, std::size_t n, std::size_t tokens, float* y, std::size_t y_stride) {
  // Tokens go by tiles of three vectors; a tile of 48 tokens (192 KB at
  // 1,024 columns) is the most that stays in L2 beside the panel.
  constexpr std::size_t kTokenTile = 48;
  for (std::size_t t0 = 0; t0 < tokens; t0 += kTokenTile) {
    const std::size_t count = std::min(kTokenTile, tokens - t0);
    const float* xt = x + t0 * x_stride;
    float* yt = y + t0 * y_stride;
    std::size_t r = 0;
    for (; r + 4 <= rows; r += 4) tokens_avx2<4>(w + r * w_stride, w_stride, xt, x_stride, n, count, yt + r, y_stride);
    const float* wr = w + r * w_stride;
    switch (rows - r) {
      case 3: tokens_avx2<3>(wr, w_stride, xt, x_stride, n, count, yt + r, y_stride); break;
      case 2: tokens_avx2<2>(wr, w_stride, xt, x_stride, n, count, yt + r, y_stride); break;
      case 1: tokens_avx2<1>(wr, w_stride, xt, x_stride, n, count, yt + r, y_stride); break;
      default: break;
    }
  }
}

HALYN_AVX2 void axpy_avx2(float s, const float* x, float* y, std::size_t n) {
  const __m256 sv = _mm256_set1_ps(s);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(y + i, _mm256_fmadd_ps(sv, _mm256_loadu_ps(x + i), _mm256_loadu_ps(y + i)));
  for (; i < n; ++i) y[i] += s * x[i];
}

// R weight vectors against C vectors of eight columns, the accumulators
// kept in registers over all the rows: each value is the fused multiply-add
// of every row in turn onto zero, the order of the portable path.
template <int R, int C>
HALYN_AVX2 void weighted_tile_avx2(const float* weights, std::size_t w_stride, const float* rows, std::size_t count,
                                   std::size_t stride, float* y, std::size_t y_stride) {
  __m256 acc[R][C];
  for (int r = 0; r < R; ++r)
    for (int c = 0; c < C; ++c) acc[r][c] = _mm256_setzero_ps();
  for (std::size_t j = 0; j < count; ++j) {
    __m256 v[C];
    for (int c = 0; c < C; ++c) v[c] = _mm256_loadu_ps(rows + j * stride + 8 * c);
    for (int r = 0; r < R; ++r) {
      const __m256 s = _mm256_broadcast_ss(weights + r * w_stride + j);
      for (int c = 0; c < C; ++c) acc[r][c] = _mm256_fmadd_ps(s, v[c], acc[r][c]);
    }
  }
  for (int r = 0; r < R; ++r)
    for (int c = 0; c < C; ++c) _mm256_storeu_ps(y + r * y_stride + 8 * c, acc[r][c]);
}

template <int R>
HALYN_AVX2 void weighted_rows_avx2(const float* weights, std::size_t w_stride, const float* rows, std::size_t count,
                                   std::size_t stride, float* y, std::size_t y_stride, std::size_t n) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) weighted_tile_avx2<R, 2>(weights, w_stride, rows + i, count, stride, y + i, y_stride);
  if (i + 8 <= n) {
    weighted_tile_avx2<R, 1>(weights, w_stride, rows + i, count, stride, y + i, y_stride);
    i += 8;
  }
  if (i < n) weighted_sums_portable(weights, R, w_stride, rows + i, count, stride, y + i, y_stride, n - i);
}

// Six weight vectors by sixteen columns: twelve accumulators, two loads and
// six broadcasts per twelve multiply-adds.
HALYN_AVX2 void weighted_sums_avx2(const float* weights, std::size_t vectors, std::size_t w_stride, const float* rows,
                                   std::size_t count, std::size_t stride, float* y, std::size_t y_stride,
                                   std::size_t n) {
  std::size_t r = 0;
  for (; r + 6 <= vectors; r += 6) {
    weighted_rows_avx2<6>(weights + r * w_stride, w_stride, rows, count, stride, y + r * y_stride, y_stride, n);
  }
  const float* wr = weights + r * w_stride;
  float* yr = y + r * y_stride;
  switch (vectors - r) {
    case 5: weighted_rows_avx2<5>(wr, w_stride, rows, count, stride, yr, y_stride, n); break;
    case 4: weighted_rows_avx2<4>(wr, w_stride, rows, count, stride, yr, y_stride, n); break;
    case 3: weighted_rows_avx2<3>(wr, w_stride, rows, count, stride, yr, y_stride, n); break;
    case 2: weighted_rows_avx2<2>(wr, w_stride, rows, count, stride, yr, y_stride, n); break;
    case 1: weighted_rows_avx2<1>(wr, w_stride, rows, count, stride, yr, y_stride, n); break;
    default: break;
  }
}

// The unpacking of a panel row in registers: the same values as the
// portable routine, bit for bit (one multiply, and for Q4_K one multiply
// and one subtraction, never fused), so a product does not depend on the
// path its rows were unpacked by.
HALYN_AVX2 void dequantize_avx2(TensorType type, const std::byte* row, float* y, std::size_t n) {
  switch (type) {
    case TensorType::f16: {
      std::size_t i = 0;
      for (; i + 8 <= n; i += 8) {
        _mm256_storeu_ps(y + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * i))));
      }
      if (i < n) dequantize_portable(type, row + 2 * i, y + i, n - i);
      return;
    }
    case TensorType::q8_0: {
      const auto* b = blocks_of<BlockQ8_0>(row);
      for (std::size_t i = 0; i < n / 32; ++i, y += 32) {
        const __m256 d = _mm256_set1_ps(f16_to_f32(load_u16(&b[i].d)));
        const auto* qs = reinterpret_cast<const std::uint8_t*>(b[i].qs);
        for (int k = 0; k < 32; k += 8) {
          const __m128i q = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(qs + k));
          _mm256_storeu_ps(y + k, _mm256_mul_ps(d, bytes_to_ps(q)));
        }
      }
      return;
    }
    case TensorType::q4_k: {
      const auto* b = blocks_of<BlockQ4K>(row);
      const __m128i low_mask = _mm_set1_epi8(0x0F);
      for (std::size_t i = 0; i < n / 256; ++i) {
        const float d = f16_to_f32(load_u16(&b[i].d));
        const float dmin = f16_to_f32(load_u16(&b[i].dmin));
        const std::uint8_t* q = b[i].qs;
        for (int j = 0; j < 4; ++j, q += 32, y += 64) {
          std::uint8_t sc, m;
          q4k_scale_min(2 * j, b[i].scales, sc, m);
          const __m256 d1 = _mm256_set1_ps(d * sc), m1 = _mm256_set1_ps(dmin * m);
          q4k_scale_min(2 * j + 1, b[i].scales, sc, m);
          const __m256 d2 = _mm256_set1_ps(d * sc), m2 = _mm256_set1_ps(dmin * m);
          for (int k = 0; k < 32; k += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + k));
            const __m128i l = _mm_and_si128(bytes, low_mask);
            const __m128i h = _mm_and_si128(_mm_srli_epi16(bytes, 4), low_mask);
            _mm256_storeu_ps(y + k, _mm256_sub_ps(_mm256_mul_ps(d1, ubytes_to_ps(l)), m1));
            _mm256_storeu_ps(y + k + 8, _mm256_sub_ps(_mm256_mul_ps(d1, ubytes_to_ps(_mm_srli_si128(l, 8))), m1));
            _mm256_storeu_ps(y + 32 + k, _mm256_sub_ps(_mm256_mul_ps(d2, ubytes_to_ps(h)), m2));
            _mm256_storeu_ps(y + 32 + k + 8,
                             _mm256_sub_ps(_mm256_mul_ps(d2, ubytes_to_ps(_mm_srli_si128(h, 8))), m2));
          }
        }
      }
      return;
    }
    case TensorType::f32:
    case TensorType::q6_k: break;
  }
  dequantize_portable(type, row, y, n);
}

bool detect_vector_path() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c");
}

#else

bool detect_vector_path() { return false; }

#endif

const bool kVector = detect_vector_path();

float row_dot(const MatrixView& w, const std::byte* row, const float* x, const float* x_sums) {
#if HALYN_GGUF_X86
  if (kVector) {
    switch (w.type) {
      case TensorType::f32: return dot_avx2(reinterpret_cast<const float*>(row), x, w.cols);
      case TensorType::f16: return dot_f16_avx2(row, x, w.cols);
      case TensorType::q8_0: return dot_q8_0_avx2(row, x, w.cols);
      case TensorType::q4_k: return dot_q4_k_avx2(row, x, x_sums, w.cols);
      case TensorType::q6_k: return dot_q6_k_avx2(row, x, w.cols);
    }
  }
#endif
  (void)x_sums;
  return row_dot_portable(w.type, row, x, w.cols);
}

}  // namespace

bool vector_path() { return kVector; }

float f16_to_f32(std::uint16_t h) {
  const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000) << 16;
  const std::uint32_t exponent = (h >> 10) & 0x1F;
  std::uint32_t mantissa = h & 0x3FF;
  std::uint32_t bits;
  if (exponent == 0) {
    if (mantissa == 0) {
      bits = sign;
    } else {  // subnormal: normalise
      int e = -1;
      do {
        ++e;
        mantissa <<= 1;
      } while ((mantissa & 0x400) == 0);
      bits = sign | static_cast<std::uint32_t>(127 - 15 - e) << 23 | (mantissa & 0x3FF) << 13;
    }
  } else if (exponent == 31) {
    bits = sign | 0x7F800000 | mantissa << 13;
  } else {
    bits = sign | (exponent + 127 - 15) << 23 | mantissa << 13;
  }
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

void dequantize_row(TensorType type, const std::byte* row, float* out, std::size_t n) {
  dequantize_portable(type, row, out, n);
}

void block_sums(const float* x, std::size_t n, float* sums) {
  for (std::size_t b = 0; b < n / 32; ++b) {
    float s = 0.0f;
    for (int l = 0; l < 32; ++l) s += x[32 * b + l];
    sums[b] = s;
  }
}

void matvec(const MatrixView& w, const float* x, const float* x_sums, float* y, std::size_t begin, std::size_t end) {
  for (std::size_t r = begin; r < end; ++r) y[r - begin] = row_dot(w, w.row(r), x, x_sums);
}

void matmul(const MatrixView& w, const float* x, std::size_t tokens, float* y, std::size_t y_stride,
            std::size_t begin, std::size_t end) {
  const std::size_t n = w.cols;
  thread_local std::vector<float> rows;
#if HALYN_GGUF_X86
  if (kVector && n % 8 == 0) {
    // A panel of rows is unpacked once into floats and then meets every
    // token; it is sized to stay in L2 (about 128 KB) with a tile of tokens.
    const std::size_t panel = std::clamp<std::size_t>((std::size_t{32} * 1024 / n) / 4 * 4, 4, 64);
    rows.resize(panel * n);
    for (std::size_t r = begin; r < end; r += panel) {
      const std::size_t count = std::min(panel, end - r);
      for (std::size_t k = 0; k < count; ++k) dequantize_avx2(w.type, w.row(r + k), rows.data() + k * n, n);
      panel_avx2(rows.data(), n, count, x, n, n, tokens, y + r, y_stride);
    }
    return;
  }
#endif
  rows.resize(n);
  for (std::size_t r = begin; r < end; ++r) {
    dequantize_portable(w.type, w.row(r), rows.data(), n);
    for (std::size_t t = 0; t < tokens; ++t) y[t * y_stride + r] = dot(rows.data(), x + t * n, n);
  }
}

float dot(const float* a, const float* b, std::size_t n) {
#if HALYN_GGUF_X86
  if (kVector) return dot_avx2(a, b, n);
#endif
  return dot_portable(a, b, n);
}

void axpy(float s, const float* x, float* y, std::size_t n) {
#if HALYN_GGUF_X86
  if (kVector) return axpy_avx2(s, x, y, n);
#endif
  for (std::size_t i = 0; i < n; ++i) y[i] += s * x[i];
}

void dot_products(const float* a, std::size_t a_count, std::size_t a_stride, const float* b, std::size_t b_count,
                  std::size_t b_stride, std::size_t n, float* y, std::size_t y_stride) {
#if HALYN_GGUF_X86
  if (kVector && n % 8 == 0) return panel_avx2(b, b_stride, b_count, a, a_stride, n, a_count, y, y_stride);
#endif
  for (std::size_t i = 0; i < a_count; ++i)
    for (std::size_t j = 0; j < b_count; ++j) y[i * y_stride + j] = dot_portable(a + i * a_stride, b + j * b_stride, n);
}

void weighted_sums(const float* weights, std::size_t vectors, std::size_t w_stride, const float* rows,
                   std::size_t count, std::size_t stride, float* y, std::size_t y_stride, std::size_t n) {
#if HALYN_GGUF_X86
  if (kVector) return weighted_sums_avx2(weights, vectors, w_stride, rows, count, stride, y, y_stride, n);
#endif
  weighted_sums_portable(weights, vectors, w_stride, rows, count, stride, y, y_stride, n);
}

}  // namespace halyn_inference::backend::local_gguf::kernels
