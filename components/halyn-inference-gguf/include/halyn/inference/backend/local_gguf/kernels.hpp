// The arithmetic of the CPU runtime on weight rows of every supported type.
//
// Rows are read in their stored block layouts (F32, F16, Q8_0, Q4_K, Q6_K as
// the GGUF format lays them out); nothing is dequantised ahead of time. The
// products take f32 activations and give f32 results; activations are never
// quantised. On a processor with AVX2, FMA and F16C the blocks are unpacked
// in registers; elsewhere a portable path gives the same values up to the
// order of additions.
//
// Thread-safety: every function is pure apart from its output arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "halyn/inference/backend/local_gguf/gguf_file.hpp"

namespace halyn_inference::backend::local_gguf {

// A weight matrix: `rows` rows of `cols` values, each row `row_bytes` long.
struct MatrixView {
  TensorType type = TensorType::f32;
  const std::byte* data = nullptr;
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::size_t row_bytes = 0;

  const std::byte* row(std::size_t r) const { return data + r * row_bytes; }
};

namespace kernels {

float f16_to_f32(std::uint16_t bits);

// The `n` values of one row (n a whole number of the type's blocks).
void dequantize_row(TensorType type, const std::byte* row, float* out, std::size_t n);

// Sums of each run of 32 values of `x` (n / 32 of them), which the Q4_K
// product needs once per activation vector, not once per row.
void block_sums(const float* x, std::size_t n, float* sums);

// y[r - begin] = row r of `w` · x, for r in [begin, end). `x_sums` holds
// `block_sums(x)`.
void matvec(const MatrixView& w, const float* x, const float* x_sums, float* y, std::size_t begin, std::size_t end);

// For every token t < tokens: y[t * y_stride + r] = row r of `w` · x[t * w.cols ...],
// for r in [begin, end). Each product comes out the same, bit for bit,
// however the rows are split into calls.
void matmul(const MatrixView& w, const float* x, std::size_t tokens, float* y, std::size_t y_stride,
            std::size_t begin, std::size_t end);

// a · b over n values.
float dot(const float* a, const float* b, std::size_t n);
// y += s * x over n values.
void axpy(float s, const float* x, float* y, std::size_t n);
// The scores of a block of queries against a block of keys:
// y[i * y_stride + j] = a[i * a_stride ...] · b[j * b_stride ...] over n
// values, for i < a_count and j < b_count. Each product sums its terms in
// one order whatever block it falls in, so attention over a tile of keys
// gives the same scores however its queries and keys are grouped.
void dot_products(const float* a, std::size_t a_count, std::size_t a_stride, const float* b, std::size_t b_count,
                  std::size_t b_stride, std::size_t n, float* y, std::size_t y_stride);
// The weighted sums of `count` rows (each n values, `stride` apart) for
// `vectors` weight vectors (each `count` values, `w_stride` apart):
// y[r * y_stride + i] = the sum over j < count of weights[r * w_stride + j]
// * rows[j * stride + i], each value the fused multiply-add of every row in
// turn onto zero, whatever the path: the attention's weighted sum of the
// cached values as a small matrix product.
void weighted_sums(const float* weights, std::size_t vectors, std::size_t w_stride, const float* rows,
                   std::size_t count, std::size_t stride, float* y, std::size_t y_stride, std::size_t n);

// True when the vector path is in use on this processor.
bool vector_path();

}  // namespace kernels
}  // namespace halyn_inference::backend::local_gguf
