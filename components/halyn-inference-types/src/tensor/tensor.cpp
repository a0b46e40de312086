#include "halyn/inference/tensor.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace halyn_inference {

using halyn_core::fail;

namespace {

std::size_t product(const std::vector<std::size_t>& shape) {
  std::size_t n = 1;
  for (std::size_t d : shape) n *= d;
  return n;
}

std::string shape_text(const std::vector<std::size_t>& shape) { return fmt::format("[{}]", fmt::join(shape, ", ")); }

}  // namespace

std::string_view dtype_name(DType dtype) { return dtype == DType::f32 ? "f32" : "f16"; }

std::uint16_t to_half(float value) {
  const std::uint32_t x = std::bit_cast<std::uint32_t>(value);
  const std::uint16_t sign = static_cast<std::uint16_t>((x >> 16) & 0x8000U);
  const std::uint32_t abs = x & 0x7FFFFFFFU;
  if (abs >= 0x7F800000U) {  // infinity or NaN (a NaN stays quiet)
    return static_cast<std::uint16_t>(sign | 0x7C00U | (abs > 0x7F800000U ? 0x0200U : 0U));
  }
  if (abs >= 0x477FF000U) return static_cast<std::uint16_t>(sign | 0x7C00U);  // rounds past 65504
  if (abs < 0x38800000U) {
    // Subnormal half (or zero): scale into the subnormal range with the
    // float unit's own rounding.
    const float magnitude = std::bit_cast<float>(abs);
    const float scaled = magnitude * 16777216.0F;  // 2^24: one half subnormal step is 1
    return static_cast<std::uint16_t>(sign | static_cast<std::uint16_t>(std::nearbyint(scaled)));
  }
  // Normal: rebias the exponent, round the 13 dropped mantissa bits to even.
  std::uint32_t rebiased = abs - 0x38000000U;
  const std::uint32_t dropped = rebiased & 0x1FFFU;
  rebiased >>= 13;
  if (dropped > 0x1000U || (dropped == 0x1000U && (rebiased & 1U) != 0)) ++rebiased;
  return static_cast<std::uint16_t>(sign | rebiased);
}

float from_half(std::uint16_t bits) {
  const std::uint32_t sign = static_cast<std::uint32_t>(bits & 0x8000U) << 16;
  const std::uint32_t exponent = (bits >> 10) & 0x1FU;
  const std::uint32_t mantissa = bits & 0x3FFU;
  if (exponent == 0) {
    const float magnitude = static_cast<float>(mantissa) / 16777216.0F;
    return sign != 0 ? -magnitude : magnitude;
  }
  if (exponent == 0x1F) return std::bit_cast<float>(sign | 0x7F800000U | (mantissa << 13));
  return std::bit_cast<float>(sign | ((exponent + 112U) << 23) | (mantissa << 13));
}

halyn_core::Result<Tensor, TensorError> Tensor::from_f32(std::vector<std::size_t> shape, std::vector<float> values) {
  if (product(shape) != values.size())
    return fail(TensorErrc::shape_mismatch, shape_text(shape), product(shape), values.size());
  Tensor t;
  t.shape_ = std::move(shape);
  t.dtype_ = DType::f32;
  t.f32_ = std::move(values);
  return t;
}

halyn_core::Result<Tensor, TensorError> Tensor::from_f16(std::vector<std::size_t> shape,
                                                         std::vector<std::uint16_t> bits) {
  if (product(shape) != bits.size())
    return fail(TensorErrc::shape_mismatch, shape_text(shape), product(shape), bits.size());
  Tensor t;
  t.shape_ = std::move(shape);
  t.dtype_ = DType::f16;
  t.f32_.clear();
  t.f16_ = std::move(bits);
  return t;
}

halyn_core::Result<Tensor, TensorError> Tensor::squeeze(std::size_t dim) const {
  if (dim >= shape_.size()) return fail(TensorErrc::no_such_dim, dim, shape_.size());
  if (shape_[dim] != 1) return fail(TensorErrc::not_unit_dim, dim, shape_[dim]);
  Tensor t = *this;
  t.shape_.erase(t.shape_.begin() + static_cast<std::ptrdiff_t>(dim));
  return t;
}

halyn_core::Result<Tensor, TensorError> Tensor::to_dtype(DType dtype) const {
  if (dtype == dtype_) return *this;
  Tensor t;
  t.shape_ = shape_;
  t.dtype_ = dtype;
  if (dtype == DType::f32) {
    t.f32_.resize(f16_.size());
    for (std::size_t i = 0; i < f16_.size(); ++i) t.f32_[i] = from_half(f16_[i]);
  } else {
    t.f32_.clear();
    t.f16_.resize(f32_.size());
    for (std::size_t i = 0; i < f32_.size(); ++i) t.f16_[i] = to_half(f32_[i]);
  }
  return t;
}

halyn_core::Result<Tensor, TensorError> Tensor::last_row() const {
  if (shape_.size() != 2) return fail(TensorErrc::rank, "last row", 2, shape_.size());
  if (shape_[0] == 0) return fail(TensorErrc::empty, "last row");
  const std::size_t width = shape_[1];
  const std::size_t from = (shape_[0] - 1) * width;
  Tensor t;
  t.shape_ = {width};
  t.dtype_ = dtype_;
  if (dtype_ == DType::f32) {
    t.f32_.assign(f32_.begin() + static_cast<std::ptrdiff_t>(from), f32_.end());
  } else {
    t.f32_.clear();
    t.f16_.assign(f16_.begin() + static_cast<std::ptrdiff_t>(from), f16_.end());
  }
  return t;
}

halyn_core::Result<Tensor, TensorError> Tensor::scaled(float factor) const {
  if (dtype_ != DType::f32) return fail(TensorErrc::dtype, "scaling", "f32", dtype_name(dtype_));
  Tensor t = *this;
  for (float& v : t.f32_) v *= factor;
  return t;
}

halyn_core::Result<std::size_t, TensorError> Tensor::argmax() const {
  if (shape_.size() != 1) return fail(TensorErrc::rank, "argmax", 1, shape_.size());
  if (dtype_ != DType::f32) return fail(TensorErrc::dtype, "argmax", "f32", dtype_name(dtype_));
  if (f32_.empty()) return fail(TensorErrc::empty, "argmax");
  std::size_t best = 0;
  bool found = false;
  for (std::size_t i = 0; i < f32_.size(); ++i) {
    if (std::isnan(f32_[i])) continue;
    if (!found || f32_[i] > f32_[best]) best = i;
    found = true;
  }
  return best;
}

halyn_core::Result<std::vector<float>, TensorError> Tensor::to_vec_f32() const {
  if (shape_.size() != 1) return fail(TensorErrc::rank, "to_vec", 1, shape_.size());
  if (dtype_ != DType::f32) return fail(TensorErrc::dtype, "to_vec", "f32", dtype_name(dtype_));
  return f32_;
}

halyn_core::Result<std::uint32_t, TensorError> index_as_u32(std::size_t index) {
  if (index > std::numeric_limits<std::uint32_t>::max()) return fail(TensorErrc::index_range, index);
  return static_cast<std::uint32_t>(index);
}

}  // namespace halyn_inference
