#include "halyn/inference/backend/local_gguf/kernels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "halyn/inference/tensor.hpp"

namespace gguf_kernels_test {

using namespace halyn_inference::backend::local_gguf;

// Random rows of `type` whose block scales are finite halves, so that every
// value they hold is a finite float.
std::vector<std::byte> random_rows(TensorType type, std::size_t rows, std::size_t cols, std::mt19937& rng) {
  std::vector<std::byte> bytes(rows * row_size(type, cols));
  std::uniform_int_distribution<int> byte(0, 255);
  for (auto& b : bytes) b = static_cast<std::byte>(byte(rng));
  auto put_half = [&](std::size_t at, float value) {
    const std::uint16_t h = halyn_inference::to_half(value);
    std::memcpy(bytes.data() + at, &h, 2);
  };
  std::uniform_real_distribution<float> scale(0.001f, 0.01f);
  const std::size_t n = bytes.size();
  switch (type) {
    case TensorType::f32: {
      std::normal_distribution<float> v(0, 1);
      for (std::size_t i = 0; i < n; i += 4) {
        float f = v(rng);
        std::memcpy(bytes.data() + i, &f, 4);
      }
      break;
    }
    case TensorType::f16: {
      std::normal_distribution<float> v(0, 1);
      for (std::size_t i = 0; i < n; i += 2) put_half(i, v(rng));
      break;
    }
    case TensorType::q8_0:
      for (std::size_t i = 0; i < n; i += 34) put_half(i, scale(rng));
      break;
    case TensorType::q4_k:
      for (std::size_t i = 0; i < n; i += 144) {
        put_half(i, scale(rng));
        put_half(i + 2, scale(rng));
      }
      break;
    case TensorType::q6_k:
      for (std::size_t i = 0; i < n; i += 210) put_half(i + 208, scale(rng));
      break;
  }
  return bytes;
}

// The products on the stored blocks agree with the dot products of the
// portable dequantised rows, for every type and for both the one-vector and
// the many-token product.
TEST(GgufKernels, ProductsOnBlocksAgreeWithDequantisedRows) {
  constexpr std::size_t kRows = 11, kCols = 512, kTokens = 5;
  std::mt19937 rng(7);
  std::normal_distribution<float> normal(0, 1);
  std::vector<float> x(kTokens * kCols);
  for (float& v : x) v = normal(rng);
  for (TensorType type : {TensorType::f32, TensorType::f16, TensorType::q8_0, TensorType::q4_k, TensorType::q6_k}) {
    SCOPED_TRACE(tensor_type_name(static_cast<std::uint32_t>(type)));
    const auto bytes = random_rows(type, kRows, kCols, rng);
    const MatrixView w{type, bytes.data(), kRows, kCols, row_size(type, kCols)};
    std::vector<float> row(kCols);
    std::vector<double> expected(kTokens * kRows), magnitude(kTokens * kRows);
    for (std::size_t r = 0; r < kRows; ++r) {
      kernels::dequantize_row(type, w.row(r), row.data(), kCols);
      for (std::size_t t = 0; t < kTokens; ++t) {
        for (std::size_t i = 0; i < kCols; ++i) {
          expected[t * kRows + r] += double{row[i]} * x[t * kCols + i];
          magnitude[t * kRows + r] += std::abs(double{row[i]} * x[t * kCols + i]);
        }
      }
    }
    std::vector<float> sums(kCols / 32), one(kRows), many(kTokens * kRows);
    kernels::matmul(w, x.data(), kTokens, many.data(), kRows, 0, kRows);
    for (std::size_t t = 0; t < kTokens; ++t) {
      kernels::block_sums(x.data() + t * kCols, kCols, sums.data());
      // Two ranges, as the pool would hand them out.
      kernels::matvec(w, x.data() + t * kCols, sums.data(), one.data(), 0, 4);
      kernels::matvec(w, x.data() + t * kCols, sums.data(), one.data() + 4, 4, kRows);
      for (std::size_t r = 0; r < kRows; ++r) {
        const double tolerance = 1e-5 * magnitude[t * kRows + r] + 1e-6;
        EXPECT_NEAR(one[r], expected[t * kRows + r], tolerance) << "row " << r << " token " << t;
        EXPECT_NEAR(many[t * kRows + r], expected[t * kRows + r], tolerance) << "row " << r << " token " << t;
      }
    }
  }
}

// The many-token product against a scalar reference of the dequantised
// rows, for every type, with row and token counts that leave partial tiles
// of rows and of tokens; and the product of a range split anywhere equals
// the product of the whole range, bit for bit.
TEST(GgufKernels, ManyTokenProductsMatchAScalarReferenceAndAnySplitOfTheRows) {
  const struct {
    std::size_t rows, cols, tokens;
  } shapes[] = {{1, 256, 1}, {3, 256, 2}, {5, 512, 3}, {7, 256, 4}, {13, 768, 17}, {70, 256, 50}, {9, 2048, 64}};
  std::mt19937 rng(11);
  std::normal_distribution<float> normal(0, 1);
  for (const auto& shape : shapes) {
    std::vector<float> x(shape.tokens * shape.cols);
    for (float& v : x) v = normal(rng);
    for (TensorType type : {TensorType::f32, TensorType::f16, TensorType::q8_0, TensorType::q4_k, TensorType::q6_k}) {
      SCOPED_TRACE(std::string(tensor_type_name(static_cast<std::uint32_t>(type))) + " " +
                   std::to_string(shape.rows) + "x" + std::to_string(shape.cols) + ", " +
                   std::to_string(shape.tokens) + " tokens");
      const auto bytes = random_rows(type, shape.rows, shape.cols, rng);
      const MatrixView w{type, bytes.data(), shape.rows, shape.cols, row_size(type, shape.cols)};
      std::vector<float> whole(shape.tokens * shape.rows), split(shape.tokens * shape.rows);
      kernels::matmul(w, x.data(), shape.tokens, whole.data(), shape.rows, 0, shape.rows);
      std::vector<float> row(shape.cols);
      for (std::size_t r = 0; r < shape.rows; ++r) {
        kernels::dequantize_row(type, w.row(r), row.data(), shape.cols);
        for (std::size_t t = 0; t < shape.tokens; ++t) {
          double expected = 0, magnitude = 0;
          for (std::size_t i = 0; i < shape.cols; ++i) {
            expected += double{row[i]} * x[t * shape.cols + i];
            magnitude += std::abs(double{row[i]} * x[t * shape.cols + i]);
          }
          EXPECT_NEAR(whole[t * shape.rows + r], expected, 1e-5 * magnitude + 1e-6) << "row " << r << " token " << t;
        }
      }
      for (std::size_t cut : {std::size_t{1}, shape.rows / 2, shape.rows - 1}) {
        if (cut == 0 || cut >= shape.rows) continue;
        kernels::matmul(w, x.data(), shape.tokens, split.data(), shape.rows, 0, cut);
        kernels::matmul(w, x.data(), shape.tokens, split.data(), shape.rows, cut, shape.rows);
        EXPECT_EQ(split, whole) << "cut at row " << cut;
      }
    }
  }
}

// The many-token product unpacks its rows to the values dequantize_row
// gives, bit for bit: against one-hot token vectors it answers the rows.
TEST(GgufKernels, PanelRowsUnpackToTheDequantisedValues) {
  constexpr std::size_t kRows = 6, kCols = 256;
  std::mt19937 rng(13);
  std::vector<float> identity(kCols * kCols, 0.0f);
  for (std::size_t i = 0; i < kCols; ++i) identity[i * kCols + i] = 1.0f;
  for (TensorType type : {TensorType::f32, TensorType::f16, TensorType::q8_0, TensorType::q4_k, TensorType::q6_k}) {
    SCOPED_TRACE(tensor_type_name(static_cast<std::uint32_t>(type)));
    const auto bytes = random_rows(type, kRows, kCols, rng);
    const MatrixView w{type, bytes.data(), kRows, kCols, row_size(type, kCols)};
    std::vector<float> got(kCols * kRows), row(kCols);
    kernels::matmul(w, identity.data(), kCols, got.data(), kRows, 0, kRows);
    for (std::size_t r = 0; r < kRows; ++r) {
      kernels::dequantize_row(type, w.row(r), row.data(), kCols);
      for (std::size_t i = 0; i < kCols; ++i) EXPECT_EQ(got[i * kRows + r], row[i]) << "row " << r << " value " << i;
    }
  }
}

// The weighted sums of rows equal, bit for bit, the fused multiply-add of
// each row in turn onto zeros, whatever the width (whole blocks of sixteen,
// of eight, a tail, or less) and the number of weight vectors (whole tiles
// of six and every remainder).
TEST(GgufKernels, WeightedSumsAreTheMultiplyAddOfEachRowInTurn) {
  std::mt19937 rng(5);
  std::normal_distribution<float> normal(0, 1);
  for (std::size_t n : {128u, 64u, 72u, 24u, 5u}) {
    for (std::size_t count : {1u, 3u, 40u}) {
      for (std::size_t vectors : {1u, 5u, 6u, 13u}) {
        const std::size_t stride = n + 3, w_stride = count + 2, y_stride = n + 1;
        std::vector<float> weights(vectors * w_stride), rows(count * stride);
        for (float& v : weights) v = normal(rng);
        for (float& v : rows) v = normal(rng);
        std::vector<float> expected(vectors * y_stride, 1.0f), got(vectors * y_stride, 1.0f);
        for (std::size_t r = 0; r < vectors; ++r) {
          for (std::size_t i = 0; i < n; ++i) {
            float acc = 0.0f;
            for (std::size_t j = 0; j < count; ++j) acc = std::fma(weights[r * w_stride + j], rows[j * stride + i], acc);
            expected[r * y_stride + i] = acc;
          }
        }
        kernels::weighted_sums(weights.data(), vectors, w_stride, rows.data(), count, stride, got.data(), y_stride, n);
        EXPECT_EQ(got, expected) << n << " values, " << count << " rows, " << vectors << " vectors";
      }
    }
  }
}

// Scores of queries against keys agree with a double-precision reference,
// and a block's scores equal, bit for bit, those of each query and each key
// on its own: the split of an attention tile changes no score.
TEST(GgufKernels, DotProductsOfABlockEqualThoseOfEachPairAlone) {
  std::mt19937 rng(3);
  std::normal_distribution<float> normal(0, 1);
  for (std::size_t n : {64u, 128u, 40u, 7u}) {
    for (std::size_t queries : {1u, 2u, 16u}) {
      for (std::size_t keys : {1u, 5u, 33u}) {
        const std::size_t a_stride = n + 8, b_stride = n + 16, y_stride = keys + 1;
        std::vector<float> a(queries * a_stride), b(keys * b_stride);
        for (float& v : a) v = normal(rng);
        for (float& v : b) v = normal(rng);
        std::vector<float> block(queries * y_stride), single(1);
        kernels::dot_products(a.data(), queries, a_stride, b.data(), keys, b_stride, n, block.data(), y_stride);
        for (std::size_t i = 0; i < queries; ++i) {
          for (std::size_t j = 0; j < keys; ++j) {
            double expected = 0, magnitude = 0;
            for (std::size_t k = 0; k < n; ++k) {
              expected += double{a[i * a_stride + k]} * b[j * b_stride + k];
              magnitude += std::abs(double{a[i * a_stride + k]} * b[j * b_stride + k]);
            }
            const float got = block[i * y_stride + j];
            EXPECT_NEAR(got, expected, 1e-6 * magnitude + 1e-6) << n << " values, query " << i << " key " << j;
            kernels::dot_products(a.data() + i * a_stride, 1, a_stride, b.data() + j * b_stride, 1, b_stride, n,
                                  single.data(), 1);
            EXPECT_EQ(single[0], got) << n << " values, query " << i << " key " << j;
          }
        }
      }
    }
  }
}

TEST(GgufKernels, HalfFloatsDecodeExactly) {
  struct Case {
    std::uint16_t bits;
    float value;
  };
  for (const auto& c : std::initializer_list<Case>{{0x0000, 0.0f},
                                                   {0x3C00, 1.0f},
                                                   {0xC000, -2.0f},
                                                   {0x3555, 0.333251953125f},
                                                   {0x7BFF, 65504.0f},
                                                   {0x0400, 6.103515625e-05f},  // smallest normal
                                                   {0x0001, 5.9604644775390625e-08f},  // smallest subnormal
                                                   {0x83FF, -6.097555160522461e-05f},  // largest subnormal, negative
                                                   {0x7C00, INFINITY},
                                                   {0xFC00, -INFINITY}}) {
    EXPECT_EQ(kernels::f16_to_f32(c.bits), c.value) << std::hex << c.bits;
  }
  EXPECT_TRUE(std::isnan(kernels::f16_to_f32(0x7E00)));
  EXPECT_TRUE(std::signbit(kernels::f16_to_f32(0x8000)));
}

}  // namespace gguf_kernels_test
