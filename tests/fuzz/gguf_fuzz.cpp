// Any bytes as a GGUF model file: it opens or fails with an error, and the
// bytes of each tensor of one that opens lie within the mapped file (the
// address sanitizer checks the reads below).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "halyn/core/file_system.hpp"
#include "halyn/inference/backend/local_gguf/gguf_file.hpp"

namespace local_gguf = halyn_inference::backend::local_gguf;

namespace {

// The reader maps a file, so each input is written to this one first (with
// stdio: a file layer's durable write would sync it every time).
struct ModelFile {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("halyn_gguf_fuzz_" + std::to_string(::getpid()) + ".gguf");
  ~ModelFile() { std::remove(path.c_str()); }
};

const std::filesystem::path& model_path() {
  static const ModelFile file;
  return file.path;
}

volatile unsigned sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* out = std::fopen(model_path().c_str(), "wb");
  if (out == nullptr || std::fwrite(data, 1, size, out) != size || std::fclose(out) != 0) __builtin_trap();
  auto file = local_gguf::GgufFile::open(halyn_core::default_file_system(), model_path());
  if (!file) return 0;
  unsigned sum = 0;
  for (const local_gguf::GgufTensor& tensor : file->tensors()) {
    if (tensor.data.empty()) continue;
    sum += static_cast<unsigned>(tensor.data.front()) + static_cast<unsigned>(tensor.data.back());
  }
  sink = sum;
  return 0;
}
