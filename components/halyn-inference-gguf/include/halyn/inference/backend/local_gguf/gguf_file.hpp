// A GGUF model file, memory-mapped and read: its metadata and tensor table.
//
// Versions 2 and 3 in little-endian byte order are read. The file is opened
// through the `FileSystem` seam and mapped read-only; tensor data is never
// copied, each `GgufTensor::data` points into the mapping, which lives as
// long as any copy of the `GgufFile`.
//
// Everything the header claims (counts, string and array lengths, the number
// and extent of dimensions, tensor offsets and sizes) is checked against the
// file's size before it is used, so a truncated or hostile file is a load
// error ("inference failed: tensor: {detail}"), never an out-of-bounds read.
// Tensors of a type the kernels cannot read are refused at load, by name.
//
// Thread-safety: a loaded file is immutable; any thread may read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "halyn/core/error.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/inference/error.hpp"

namespace halyn_inference::backend::local_gguf {

// The weight types the runtime computes with; the values are the file's.
enum class TensorType : std::uint32_t { f32 = 0, f16 = 1, q8_0 = 8, q4_k = 12, q6_k = 14 };

// The file format's name of a type number ("Q4_K", "BF16"), or "type {n}"
// for a number it does not know.
std::string tensor_type_name(std::uint32_t type);

struct MetadataValue;
using MetadataArray = std::vector<MetadataValue>;

// One metadata value, of any of the format's value types.
struct MetadataValue {
  std::variant<std::uint8_t, std::int8_t, std::uint16_t, std::int16_t, std::uint32_t, std::int32_t, float, bool,
               std::string, MetadataArray, std::uint64_t, std::int64_t, double>
      value;

  // An integer of any width that is not negative; none for other values.
  std::optional<std::uint64_t> as_unsigned() const;
  // A float or an integer as a double.
  std::optional<double> as_number() const;
  const std::string* as_string() const;
  const MetadataArray* as_array() const;
};

struct GgufTensor {
  std::string name;
  // Innermost first, as the file stores them: dims[0] is a row's length.
  std::vector<std::uint64_t> dims;
  TensorType type = TensorType::f32;
  // The tensor's bytes inside the mapping.
  std::span<const std::byte> data;

  std::uint64_t row_length() const { return dims.empty() ? 1 : dims[0]; }
  // Rows of `row_length()` values: the product of the outer dimensions.
  std::uint64_t rows() const;
  std::size_t row_bytes() const;
};

// Bytes a row of `n` values of `type` takes; `n` must be a whole number of
// the type's blocks.
std::size_t row_size(TensorType type, std::uint64_t n);
// Values per block of `type` (1 for the float types).
std::uint64_t block_values(TensorType type);

class GgufFile {
 public:
  // Opens and reads `path`. A file that cannot be opened or mapped fails
  // with the io error; a malformed one with "tensor: {detail}".
  static halyn_core::Result<GgufFile, InferenceError> open(halyn_core::FileSystem& fs,
                                                           const std::filesystem::path& path);

  std::uint32_t version() const { return version_; }
  std::uint64_t alignment() const { return alignment_; }

  const MetadataValue* find(std::string_view key) const;
  const std::map<std::string, MetadataValue, std::less<>>& metadata() const { return metadata_; }

  const GgufTensor* tensor(std::string_view name) const;
  const std::vector<GgufTensor>& tensors() const { return tensors_; }

 private:
  struct Mapping;
  std::shared_ptr<const Mapping> mapping_;
  std::uint32_t version_ = 0;
  std::uint64_t alignment_ = 32;
  std::map<std::string, MetadataValue, std::less<>> metadata_;
  std::vector<GgufTensor> tensors_;
  std::map<std::string, std::size_t, std::less<>> by_name_;
};

// The load error of a malformed model file: "inference failed: tensor: {detail}".
InferenceError tensor_error(std::string detail);

}  // namespace halyn_inference::backend::local_gguf
