// A small dense tensor: a shape and its values in row-major order, held as
// 32-bit or 16-bit (IEEE half) floats. It is what a local model's forward
// pass hands back (the logits) and what sampling reads; it carries no
// device, no stride and no view, so every operation gives a new value.
//
// Operations refuse what does not fit (a dimension that is not there, data
// of the wrong type, an empty tensor) with a `TensorError` whose text says
// why; sampling puts its step name in front ("squeeze: ...").
//
// Thread-safety: a value type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "halyn/core/error.hpp"
#include "halyn/core/failure_class.hpp"

namespace halyn_inference {

enum class TensorErrc : std::uint8_t { shape_mismatch, no_such_dim, not_unit_dim, rank, dtype, empty, index_range };

constexpr std::string_view error_format(TensorErrc e) {
  switch (e) {
    case TensorErrc::shape_mismatch: return "shape {} holds {} values, not {}";
    case TensorErrc::no_such_dim: return "dimension {} out of range for a tensor of rank {}";
    case TensorErrc::not_unit_dim: return "dimension {} has size {}, not 1";
    case TensorErrc::rank: return "{} needs a tensor of rank {}, not {}";
    case TensorErrc::dtype: return "{} needs {} data, not {}";
    case TensorErrc::empty: return "{} of an empty tensor";
    case TensorErrc::index_range: return "index {} does not fit in u32";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(TensorErrc) { return halyn_core::FailureClass::internal; }

using TensorError = halyn_core::Error<TensorErrc>;

enum class DType : std::uint8_t { f32, f16 };

std::string_view dtype_name(DType dtype);  // "f32", "f16"

// IEEE 754 half precision, round to nearest even; infinities and NaN kept.
std::uint16_t to_half(float value);
float from_half(std::uint16_t bits);

class Tensor {
 public:
  // The scalar 0 of rank 0.
  Tensor() = default;

  // Fails when the product of `shape` is not the number of values.
  static halyn_core::Result<Tensor, TensorError> from_f32(std::vector<std::size_t> shape, std::vector<float> values);
  static halyn_core::Result<Tensor, TensorError> from_f16(std::vector<std::size_t> shape,
                                                          std::vector<std::uint16_t> bits);

  const std::vector<std::size_t>& shape() const { return shape_; }
  std::size_t rank() const { return shape_.size(); }
  DType dtype() const { return dtype_; }
  std::size_t element_count() const { return dtype_ == DType::f32 ? f32_.size() : f16_.size(); }

  // Without dimension `dim`, which must have size 1.
  halyn_core::Result<Tensor, TensorError> squeeze(std::size_t dim) const;
  // The same values as `dtype` (a copy when it already is).
  halyn_core::Result<Tensor, TensorError> to_dtype(DType dtype) const;
  // The last row of a rank-2 tensor, as a rank-1 tensor.
  halyn_core::Result<Tensor, TensorError> last_row() const;
  // Every value multiplied by `factor`, in f32 (f32 data only).
  halyn_core::Result<Tensor, TensorError> scaled(float factor) const;
  // The position of the largest value of a rank-1 f32 tensor: the first of
  // equal maxima; NaN values are passed over unless every value is NaN.
  halyn_core::Result<std::size_t, TensorError> argmax() const;
  // The values of a rank-1 f32 tensor.
  halyn_core::Result<std::vector<float>, TensorError> to_vec_f32() const;

  // The f32 values as stored (empty for f16 data).
  const std::vector<float>& f32_values() const { return f32_; }

 private:
  std::vector<std::size_t> shape_;
  DType dtype_ = DType::f32;
  std::vector<float> f32_ = {0.0F};
  std::vector<std::uint16_t> f16_;
};

// `index` as a 32-bit token id.
halyn_core::Result<std::uint32_t, TensorError> index_as_u32(std::size_t index);

}  // namespace halyn_inference
