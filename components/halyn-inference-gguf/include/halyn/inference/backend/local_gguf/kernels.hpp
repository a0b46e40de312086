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
// y = the sum over j < count of weights[j] * rows[j * stride ...], n values,
// each value summed in the order of `count` axpy calls from zero, with the
// same result: the attention's weighted sum of the cached values.
void weighted_sum(const float* weights, const float* rows, std::size_t count, std::size_t stride, float* y,
                  std::size_t n);

// True when the vector path is in use on this processor.
bool vector_path();

}  // namespace kernels
}  // namespace halyn_inference::backend::local_gguf
