// Any bytes as a TOML document. A document that reads must write, and what
// is written must read back to the same value; anything else aborts, as do
// the sanitizers on any fault underway.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "halyn/core/json.hpp"
#include "halyn/core/toml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto document = halyn_core::toml::read(text);
  if (!document) return 0;
  auto written = halyn_core::toml::write(*document);
  if (!written) {
    std::fprintf(stderr, "a document read but did not write: %s\n", written.error().message.c_str());
    std::abort();
  }
  auto again = halyn_core::toml::read(*written);
  if (!again) {
    std::fprintf(stderr, "a written document did not read back: %s\n%s\n", again.error().message.c_str(),
                 written->c_str());
    std::abort();
  }
  if (!halyn_core::json::exactly_equal(*again, *document)) {
    std::fprintf(stderr, "a written document read back different:\n%s\n", written->c_str());
    std::abort();
  }
  return 0;
}
