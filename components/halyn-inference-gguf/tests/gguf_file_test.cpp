#include "halyn/inference/backend/local_gguf/gguf_file.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "gguf_fixtures.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace gguf_file_test {

using halyn_inference::InferenceErrc;
using namespace halyn_inference::backend::local_gguf;

// A GGUF file written byte by byte, for the malformed cases.
struct Bytes {
  std::string data;
  Bytes& u32(std::uint32_t v) { return raw(&v, 4); }
  Bytes& u64(std::uint64_t v) { return raw(&v, 8); }
  Bytes& str(std::string_view s) {
    u64(s.size());
    data += s;
    return *this;
  }
  Bytes& raw(const void* p, std::size_t n) {
    data.append(static_cast<const char*>(p), n);
    return *this;
  }
  Bytes& header(std::uint64_t tensors, std::uint64_t kvs, std::uint32_t version = 3) {
    return raw("GGUF", 4).u32(version).u64(tensors).u64(kvs);
  }
  // A tensor entry: name, dimensions, type, offset.
  Bytes& tensor(std::string_view name, std::vector<std::uint64_t> dims, std::uint32_t type, std::uint64_t offset) {
    str(name).u32(static_cast<std::uint32_t>(dims.size()));
    for (auto d : dims) u64(d);
    return u32(type).u64(offset);
  }
  Bytes& pad_to(std::size_t alignment) {
    data.resize((data.size() + alignment - 1) / alignment * alignment, '\0');
    return *this;
  }
};

std::filesystem::path write(const halyn_testing::ScratchDir& dir, const std::string& bytes) {
  auto path = dir / "model.gguf";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  return path;
}

halyn_core::Result<GgufFile, halyn_inference::InferenceError> open(const std::filesystem::path& path) {
  return GgufFile::open(halyn_core::default_file_system(), path);
}

Bytes nested_arrays(int depth) {
  Bytes b;
  b.header(0, 1).str("deep").u32(9);
  for (int i = 0; i < depth; ++i) b.u32(9).u64(1);  // an array holding one array ...
  b.u32(4).u64(0);                                   // ... ending in an empty u32 array
  return b;
}

TEST(GgufFile, MalformedFilesAreLoadErrorsNamingTheFault) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string expected;  // part of the text after "inference failed: tensor: "
  };
  float four_floats[4] = {1, 2, 3, 4};
  const std::vector<Case> cases = {
      {"bad magic", Bytes().raw("GGUX", 4).u32(3).u64(0).u64(0).data, "not a GGUF file (bad magic)"},
      {"version 1", Bytes().header(0, 0, 1).data, "unsupported GGUF version 1"},
      {"version 4", Bytes().header(0, 0, 4).data, "unsupported GGUF version 4"},
      {"shorter than a header", "GGUF\3\0\0\0", "too short for a header"},
      {"cut inside a value's type", Bytes().header(0, 1).str("k").data.append(3, '\0'),
       "file truncated in the metadata at offset 33"},
      {"more entries than bytes", Bytes().header(0, 1'000'000).u64(0).data, "more than the file holds"},
      {"key length past the end", Bytes().header(0, 1).u64(std::uint64_t{1} << 40).data.append(8, 'k'),
       "metadata key at offset 24 claims 1099511627776 bytes"},
      {"string value past the end", Bytes().header(0, 1).str("k").u32(8).u64(4096).data.append(8, 's'),
       "metadata string at offset 37 claims 4096 bytes"},
      {"array longer than the file", Bytes().header(0, 1).str("k").u32(9).u32(10).u64(1'000'000).data.append(16, '\0'),
       "claims 1000000 elements"},
      {"unknown value type", Bytes().header(0, 1).str("k").u32(13).data.append(8, '\0'), "unknown metadata value type 13"},
      {"bad boolean", Bytes().header(0, 1).str("k").u32(7).data.append(1, '\2').append(8, '\0'), "bad boolean 2"},
      {"arrays nested too deep", nested_arrays(20).data, "arrays nested deeper than 16 levels"},
      {"tensor past the end", Bytes().header(1, 0).tensor("w", {64, 64}, 0, 0).pad_to(32).raw(four_floats, 16).data,
       "tensor w extends past the end of the file"},
      {"offset past the end", Bytes().header(1, 0).tensor("w", {4}, 0, std::uint64_t{1} << 62).pad_to(32).data,
       "tensor w extends past the end of the file"},
      {"five dimensions", Bytes().header(1, 0).tensor("w", {1, 1, 1, 1, 1}, 0, 0).data,
       "tensor w has 5 dimensions (1 to 4 are allowed)"},
      {"no dimensions", Bytes().header(1, 0).tensor("w", {}, 0, 0).data, "tensor w has 0 dimensions"},
      {"dimensions overflow", Bytes().header(1, 0).tensor("w", {1ull << 40, 1ull << 40}, 0, 0).data,
       "tensor w has impossible dimensions"},
      {"zero dimension", Bytes().header(1, 0).tensor("w", {4, 0}, 0, 0).data, "tensor w has impossible dimensions"},
      {"unknown type", Bytes().header(1, 0).tensor("w", {32}, 99, 0).data, "tensor w has unsupported type type 99"},
      {"known but unsupported type", Bytes().header(1, 0).tensor("w", {32}, 2, 0).data,
       "tensor w has unsupported type Q4_0"},
      {"part of a block", Bytes().header(1, 0).tensor("w", {33}, 8, 0).data, "rows of 33 values are not whole Q8_0"},
      {"misaligned offset", Bytes().header(1, 0).tensor("w", {4}, 0, 4).pad_to(32).raw(four_floats, 16).data,
       "tensor w offset 4 is not aligned"},
      {"duplicate tensor", Bytes().header(2, 0).tensor("w", {4}, 0, 0).tensor("w", {4}, 0, 32).data,
       "tensor w appears twice"},
      {"alignment not a power of two", Bytes().header(0, 1).str("general.alignment").u32(4).u32(24).data.append(8, '\0'),
       "general.alignment must be a power of two"},
  };
  halyn_testing::ScratchDir dir;
  for (const auto& c : cases) {
    auto file = open(write(dir, c.bytes));
    ASSERT_FALSE(file) << c.name;
    EXPECT_EQ(file.error().kind, InferenceErrc::inference_failed) << c.name;
    EXPECT_TRUE(file.error().message.starts_with("inference failed: tensor: ")) << c.name << ": " << file.error().message;
    EXPECT_NE(file.error().message.find(c.expected), std::string::npos) << c.name << ": " << file.error().message;
  }
}

TEST(GgufFile, AMissingFileIsAnIoErrorNamingIt) {
  halyn_testing::ScratchDir dir;
  auto file = open(dir / "absent.gguf");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().kind, InferenceErrc::io);
  EXPECT_TRUE(file.error().message.starts_with("io error: ")) << file.error().message;
  EXPECT_NE(file.error().message.find("absent.gguf"), std::string::npos) << file.error().message;
}

TEST(GgufFile, ReadsEveryMetadataKindAndTheTensorTable) {
  auto dir = gguf_fixtures::fixtures().model("reader-q8", {{"type", "q8_0"}, {"tied", false}, {"layers", 1}});
  auto file = open(dir / "model.gguf");
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(file->version(), 3u);
  EXPECT_EQ(file->alignment(), 32u);
  EXPECT_EQ(*file->find("general.architecture")->as_string(), "qwen3");
  EXPECT_EQ(file->find("qwen3.embedding_length")->as_unsigned(), 256u);
  EXPECT_NEAR(*file->find("qwen3.attention.layer_norm_rms_epsilon")->as_number(), 1e-6, 1e-12);
  EXPECT_EQ(std::get<bool>(file->find("general.halyn_test")->value), true);
  const auto* tags = file->find("general.tags")->as_array();
  ASSERT_TRUE(tags && tags->size() == 2);
  EXPECT_EQ(*(*tags)[1].as_string(), "tiny");
  const auto* nested = file->find("general.halyn_nested")->as_array();
  ASSERT_TRUE(nested && nested->size() == 2);
  EXPECT_EQ((*nested)[0].as_array()->at(1).as_unsigned(), 2u);
  const GgufTensor* q = file->tensor("blk.0.attn_q.weight");
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->type, TensorType::q8_0);
  EXPECT_EQ(q->dims, (std::vector<std::uint64_t>{256, 256}));
  EXPECT_EQ(q->data.size(), 256u / 32 * 34 * 256);
  EXPECT_EQ(file->tensor("blk.0.attn_norm.weight")->type, TensorType::f32);
  EXPECT_EQ(file->tensor("blk.9.attn_q.weight"), nullptr);
}

TEST(GgufFile, ReadsVersionTwoAndAWiderAlignment) {
  auto dir = gguf_fixtures::fixtures().model(
      "reader-v2", {{"type", "f16"}, {"layers", 1}, {"version", 2}, {"alignment", 64}});
  auto file = open(dir / "model.gguf");
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_EQ(file->version(), 2u);
  EXPECT_EQ(file->alignment(), 64u);
  for (const GgufTensor& t : file->tensors()) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(t.data.data()) % 64, 0u) << t.name;
  }
}

// Every cut of a real file inside its header and tensor table, and a few in
// its data, is refused without reading past the cut (AddressSanitizer builds
// would see the read).
TEST(GgufFile, EveryTruncationIsALoadError) {
  auto dir = gguf_fixtures::fixtures().model("reader-cut", {{"type", "q4_k"}, {"layers", 1}});
  std::ifstream in(dir / "model.gguf", std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto full = open(dir / "model.gguf");
  ASSERT_TRUE(full) << full.error().message;
  halyn_testing::ScratchDir scratch;
  std::vector<std::size_t> cuts;
  for (std::size_t n = 0; n < 2048 && n < whole.size(); ++n) cuts.push_back(n);
  for (std::size_t n = 2048; n < whole.size(); n += whole.size() / 7) cuts.push_back(n);
  cuts.push_back(whole.size() - 1);
  for (std::size_t n : cuts) {
    auto file = open(write(scratch, whole.substr(0, n)));
    ASSERT_FALSE(file) << "cut at " << n;
    EXPECT_TRUE(file.error().message.starts_with("inference failed: tensor: ")) << n << ": " << file.error().message;
  }
}

}  // namespace gguf_file_test
