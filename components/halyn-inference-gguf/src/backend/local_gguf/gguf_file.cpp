#include "halyn/inference/backend/local_gguf/gguf_file.hpp"

#include <sys/mman.h>

#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "model_file.hpp"

namespace halyn_inference::backend::local_gguf {

namespace {

constexpr std::uint32_t kMagic = 0x46554747;  // "GGUF" read as a little-endian word
constexpr std::uint32_t kMaxDims = 4;
// Keeps every byte count derived from a tensor's shape far from overflow;
// the extent check against the file size comes after.
constexpr std::uint64_t kMaxElements = std::uint64_t{1} << 56;
// Arrays of arrays deeper than this are refused rather than followed, so a
// hostile file cannot exhaust the stack.
constexpr int kMaxArrayDepth = 16;

enum ValueType : std::uint32_t {
  u8 = 0, i8 = 1, u16 = 2, i16 = 3, u32 = 4, i32 = 5, f32 = 6, boolean = 7,
  string = 8, array = 9, u64 = 10, i64 = 11, f64 = 12,
};

// The fewest bytes one value of the type takes in the file.
std::optional<std::uint64_t> min_value_size(std::uint32_t type) {
  switch (type) {
    case u8: case i8: case boolean: return 1;
    case u16: case i16: return 2;
    case u32: case i32: case f32: return 4;
    case u64: case i64: case f64: return 8;
    case string: return 8;
    case array: return 12;
    default: return std::nullopt;
  }
}

bool is_supported(std::uint32_t type) {
  switch (static_cast<TensorType>(type)) {
    case TensorType::f32: case TensorType::f16: case TensorType::q8_0: case TensorType::q4_k:
    case TensorType::q6_k: return true;
  }
  return false;
}

// Reads the file front to back; every read checks the bytes are there.
class Cursor {
 public:
  Cursor(const std::byte* data, std::size_t size) : data_(data), size_(size) {}

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return size_ - pos_; }

  template <class T>
  halyn_core::Result<T, InferenceError> read(std::string_view what) {
    if (remaining() < sizeof(T)) return truncated(what);
    T value;
    std::memcpy(&value, data_ + pos_, sizeof(T));
    pos_ += sizeof(T);
    return value;
  }

  halyn_core::Result<std::string, InferenceError> read_string(std::string_view what) {
    HALYN_ASSIGN_OR_RETURN(std::uint64_t length, read<std::uint64_t>(what));
    if (length > remaining()) {
      return std::unexpected(tensor_error(fmt::format("{} at offset {} claims {} bytes, past the end of the file", what,
                                                      pos_ - 8, length)));
    }
    std::string text(reinterpret_cast<const char*>(data_ + pos_), length);
    pos_ += length;
    return text;
  }

  std::unexpected<InferenceError> truncated(std::string_view what) const {
    return std::unexpected(tensor_error(fmt::format("file truncated in the {} at offset {}", what, pos_)));
  }

 private:
  const std::byte* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

halyn_core::Result<MetadataValue, InferenceError> read_value(Cursor& in, std::uint32_t type, int depth) {
  MetadataValue out;
  switch (type) {
    case u8: { HALYN_ASSIGN_OR_RETURN(out.value, in.read<std::uint8_t>("metadata")); break; }
    case i8: { HALYN_ASSIGN_OR_RETURN(out.value, in.read<std::int8_t>("metadata")); break; }
    case u16: { HALYN_ASSIGN_OR_RETURN(out.value, in.read<std::uint16_t>("metadata")); break; }
    case i16: { HALYN_ASSIGN_OR_RETURN(out.value, in.read<std::int16_t>("metadata")); break; }
    case u32: { HALYN_ASSIGN_OR_RETURN(out.value, in.read<std::uint32_t>("metadata")); break; }
    case i32: { HALYN_ASSIGN_OR_RETURN(out.value, in.read<std::int32_t>("metadata")); break; }
    case f32: { HALYN_ASSIGN_OR_RETURN(out.value, in.read<float>("metadata")); break; }
    case u64: { HALYN_ASSIGN_OR_RETURN(out.value, in.read<std::uint64_t>("metadata")); break; }
    case i64: { HALYN_ASSIGN_OR_RETURN(out.value, in.read<std::int64_t>("metadata")); break; }
    case f64: { HALYN_ASSIGN_OR_RETURN(out.value, in.read<double>("metadata")); break; }
    case boolean: {
      HALYN_ASSIGN_OR_RETURN(std::uint8_t b, in.read<std::uint8_t>("metadata"));
      if (b > 1) return std::unexpected(tensor_error(fmt::format("bad boolean {} at offset {}", b, in.position() - 1)));
      out.value = b == 1;
      break;
    }
    case string: { HALYN_ASSIGN_OR_RETURN(out.value, in.read_string("metadata string")); break; }
    case array: {
      if (depth >= kMaxArrayDepth) {
        return std::unexpected(tensor_error(fmt::format("arrays nested deeper than {} levels", kMaxArrayDepth)));
      }
      HALYN_ASSIGN_OR_RETURN(std::uint32_t element_type, in.read<std::uint32_t>("metadata array"));
      HALYN_ASSIGN_OR_RETURN(std::uint64_t count, in.read<std::uint64_t>("metadata array"));
      auto min_size = min_value_size(element_type);
      if (!min_size) {
        return std::unexpected(tensor_error(fmt::format("unknown metadata value type {} at offset {}", element_type,
                                                        in.position() - 12)));
      }
      if (count > in.remaining() / *min_size) {
        return std::unexpected(tensor_error(fmt::format(
            "metadata array at offset {} claims {} elements, past the end of the file", in.position() - 12, count)));
      }
      MetadataArray items;
      items.reserve(count);
      for (std::uint64_t i = 0; i < count; ++i) {
        HALYN_ASSIGN_OR_RETURN(MetadataValue item, read_value(in, element_type, depth + 1));
        items.push_back(std::move(item));
      }
      out.value = std::move(items);
      break;
    }
    default:
      return std::unexpected(
          tensor_error(fmt::format("unknown metadata value type {} at offset {}", type, in.position() - 4)));
  }
  return out;
}

std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

}  // namespace

InferenceError tensor_error(std::string detail) { return InferenceError::inference_failed("tensor: " + detail); }

std::string tensor_type_name(std::uint32_t type) {
  static constexpr std::string_view kNames[] = {
      "F32",  "F16",  "Q4_0", "Q4_1", "Q4_2", "Q4_3", "Q5_0",    "Q5_1",    "Q8_0", "Q8_1", "Q2_K",
      "Q3_K", "Q4_K", "Q5_K", "Q6_K", "Q8_K", "IQ2_XXS", "IQ2_XS", "IQ3_XXS", "IQ1_S", "IQ4_NL", "IQ3_S",
      "IQ2_S", "IQ4_XS", "I8",  "I16",  "I32",  "I64",     "F64",     "IQ1_M", "BF16",
  };
  if (type < std::size(kNames)) return std::string(kNames[type]);
  return fmt::format("type {}", type);
}

std::optional<std::uint64_t> MetadataValue::as_unsigned() const {
  return std::visit(
      [](const auto& v) -> std::optional<std::uint64_t> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          return std::nullopt;
        } else if constexpr (std::is_integral_v<T>) {
          if constexpr (std::is_signed_v<T>) {
            if (v < 0) return std::nullopt;
          }
          return static_cast<std::uint64_t>(v);
        } else {
          return std::nullopt;
        }
      },
      value);
}

std::optional<double> MetadataValue::as_number() const {
  return std::visit(
      [](const auto& v) -> std::optional<double> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          return std::nullopt;
        } else if constexpr (std::is_arithmetic_v<T>) {
          return static_cast<double>(v);
        } else {
          return std::nullopt;
        }
      },
      value);
}

const std::string* MetadataValue::as_string() const { return std::get_if<std::string>(&value); }
const MetadataArray* MetadataValue::as_array() const { return std::get_if<MetadataArray>(&value); }

std::uint64_t block_values(TensorType type) {
  switch (type) {
    case TensorType::f32: case TensorType::f16: return 1;
    case TensorType::q8_0: return 32;
    case TensorType::q4_k: case TensorType::q6_k: return 256;
  }
  return 1;
}

std::size_t row_size(TensorType type, std::uint64_t n) {
  switch (type) {
    case TensorType::f32: return n * 4;
    case TensorType::f16: return n * 2;
    case TensorType::q8_0: return n / 32 * 34;
    case TensorType::q4_k: return n / 256 * 144;
    case TensorType::q6_k: return n / 256 * 210;
  }
  return 0;
}

std::uint64_t GgufTensor::rows() const {
  std::uint64_t n = 1;
  for (std::size_t i = 1; i < dims.size(); ++i) n *= dims[i];
  return n;
}

std::size_t GgufTensor::row_bytes() const { return row_size(type, row_length()); }

struct GgufFile::Mapping {
  const std::byte* data = nullptr;
  std::size_t size = 0;
  Mapping(const std::byte* d, std::size_t s) : data(d), size(s) {}
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() { ::munmap(const_cast<std::byte*>(data), size); }
};

halyn_core::Result<GgufFile, InferenceError> GgufFile::open(halyn_core::FileSystem& fs,
                                                            const std::filesystem::path& path) {
  HALYN_ASSIGN_OR_RETURN(halyn_core::UniqueFd fd, detail::open_model_file(fs, path));
  auto st = fs.stat(fd.get());
  if (!st) return std::unexpected(detail::file_error(path, std::move(st).error()));
  const auto size = static_cast<std::size_t>(st->st_size);
  if (size < 24) return std::unexpected(tensor_error(fmt::format("file of {} bytes is too short for a header", size)));
  void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (address == MAP_FAILED) return std::unexpected(detail::file_error(path, halyn_core::last_os_error()));

  GgufFile file;
  file.mapping_ = std::make_shared<const Mapping>(static_cast<const std::byte*>(address), size);
  Cursor in(file.mapping_->data, size);

  HALYN_ASSIGN_OR_RETURN(std::uint32_t magic, in.read<std::uint32_t>("header"));
  if (magic != kMagic) return std::unexpected(tensor_error("not a GGUF file (bad magic)"));
  HALYN_ASSIGN_OR_RETURN(file.version_, in.read<std::uint32_t>("header"));
  if (file.version_ != 2 && file.version_ != 3) {
    return std::unexpected(tensor_error(fmt::format("unsupported GGUF version {} (2 and 3 are read)", file.version_)));
  }
  HALYN_ASSIGN_OR_RETURN(std::uint64_t tensor_count, in.read<std::uint64_t>("header"));
  HALYN_ASSIGN_OR_RETURN(std::uint64_t metadata_count, in.read<std::uint64_t>("header"));
  // A key/value pair takes at least 12 bytes, a tensor entry at least 24.
  if (metadata_count > in.remaining() / 12 || tensor_count > in.remaining() / 24) {
    return std::unexpected(tensor_error(fmt::format(
        "header claims {} metadata entries and {} tensors, more than the file holds", metadata_count, tensor_count)));
  }

  for (std::uint64_t i = 0; i < metadata_count; ++i) {
    HALYN_ASSIGN_OR_RETURN(std::string key, in.read_string("metadata key"));
    HALYN_ASSIGN_OR_RETURN(std::uint32_t type, in.read<std::uint32_t>("metadata"));
    HALYN_ASSIGN_OR_RETURN(MetadataValue value, read_value(in, type, 0));
    if (!file.metadata_.emplace(key, std::move(value)).second) {
      return std::unexpected(tensor_error(fmt::format("metadata key '{}' appears twice", key)));
    }
  }
  if (const MetadataValue* a = file.find("general.alignment")) {
    const auto* value = std::get_if<std::uint32_t>(&a->value);
    if (value == nullptr || *value == 0 || !std::has_single_bit(*value)) {
      return std::unexpected(tensor_error("general.alignment must be a power of two (u32)"));
    }
    file.alignment_ = *value;
  }

  struct Pending {
    std::uint64_t offset;
    std::uint64_t bytes;
  };
  std::vector<Pending> pending;
  pending.reserve(tensor_count);
  for (std::uint64_t i = 0; i < tensor_count; ++i) {
    GgufTensor t;
    HALYN_ASSIGN_OR_RETURN(t.name, in.read_string("tensor name"));
    HALYN_ASSIGN_OR_RETURN(std::uint32_t n_dims, in.read<std::uint32_t>("tensor info"));
    if (n_dims == 0 || n_dims > kMaxDims) {
      return std::unexpected(
          tensor_error(fmt::format("tensor {} has {} dimensions (1 to {} are allowed)", t.name, n_dims, kMaxDims)));
    }
    std::uint64_t elements = 1;
    for (std::uint32_t d = 0; d < n_dims; ++d) {
      HALYN_ASSIGN_OR_RETURN(std::uint64_t dim, in.read<std::uint64_t>("tensor info"));
      if (dim == 0 || __builtin_mul_overflow(elements, dim, &elements) || elements > kMaxElements) {
        return std::unexpected(tensor_error(fmt::format("tensor {} has impossible dimensions", t.name)));
      }
      t.dims.push_back(dim);
    }
    HALYN_ASSIGN_OR_RETURN(std::uint32_t type, in.read<std::uint32_t>("tensor info"));
    HALYN_ASSIGN_OR_RETURN(std::uint64_t offset, in.read<std::uint64_t>("tensor info"));
    if (!is_supported(type)) {
      return std::unexpected(tensor_error(
          fmt::format("tensor {} has unsupported type {} (F32, F16, Q8_0, Q4_K and Q6_K are read)", t.name,
                      tensor_type_name(type))));
    }
    t.type = static_cast<TensorType>(type);
    if (t.dims[0] % block_values(t.type) != 0) {
      return std::unexpected(tensor_error(fmt::format("tensor {} rows of {} values are not whole {} blocks", t.name,
                                                      t.dims[0], tensor_type_name(type))));
    }
    if (offset % file.alignment_ != 0) {
      return std::unexpected(tensor_error(fmt::format("tensor {} offset {} is not aligned", t.name, offset)));
    }
    pending.push_back({offset, row_size(t.type, t.dims[0]) * t.rows()});
    if (!file.by_name_.emplace(t.name, file.tensors_.size()).second) {
      return std::unexpected(tensor_error(fmt::format("tensor {} appears twice", t.name)));
    }
    file.tensors_.push_back(std::move(t));
  }

  const std::uint64_t data_start = align_up(in.position(), file.alignment_);
  for (std::size_t i = 0; i < file.tensors_.size(); ++i) {
    const auto [offset, bytes] = pending[i];
    if (data_start > size || offset > size - data_start || bytes > size - data_start - offset) {
      return std::unexpected(tensor_error(
          fmt::format("tensor {} extends past the end of the file ({} bytes at {})", file.tensors_[i].name, bytes,
                      data_start + offset)));
    }
    file.tensors_[i].data = {file.mapping_->data + data_start + offset, static_cast<std::size_t>(bytes)};
  }
  return file;
}

const MetadataValue* GgufFile::find(std::string_view key) const {
  auto it = metadata_.find(key);
  return it == metadata_.end() ? nullptr : &it->second;
}

const GgufTensor* GgufFile::tensor(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : &tensors_[it->second];
}

}  // namespace halyn_inference::backend::local_gguf
