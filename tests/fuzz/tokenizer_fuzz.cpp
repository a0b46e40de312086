// Any bytes, the first choosing what they are: a tokenizer file, which loads
// or fails with an error, or a text for the fixture tokenizer, whose ids are
// within its vocabulary and decode.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "halyn/inference/backend/local_gguf/tokenizer.hpp"

namespace local_gguf = halyn_inference::backend::local_gguf;

namespace {

// The tokenizer of the local-model tests (tests/support/gguf_writer.py).
const local_gguf::Tokenizer& fixture() {
  static const local_gguf::Tokenizer tokenizer = [] {
    std::ifstream in(HALYN_FUZZ_CORPUS "/tokenizer/tokenizer.json", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto loaded = local_gguf::Tokenizer::from_json(text);
    if (!loaded) {
      std::fprintf(stderr, "the fixture tokenizer does not load: %s\n", loaded.error().message.c_str());
      __builtin_trap();
    }
    return std::move(*loaded);
  }();
  return tokenizer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    (void)local_gguf::Tokenizer::from_json(rest);
    return 0;
  }
  const local_gguf::Tokenizer& tokenizer = fixture();
  auto ids = tokenizer.encode(rest, data[0] & 2);
  if (!ids) return 0;
  for (std::uint32_t id : *ids) {
    if (id >= tokenizer.vocab_size()) __builtin_trap();
  }
  (void)tokenizer.decode(*ids, data[0] & 4);
  return 0;
}
