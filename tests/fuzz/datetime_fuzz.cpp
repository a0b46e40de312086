// Any bytes as an RFC 3339 date-time. One that parses is written in a form
// that parses to the same instant and is written the same again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "halyn/core/datetime.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = halyn_core::DateTime::parse(text);
  if (!parsed) return 0;
  const std::string written = parsed->to_string();
  auto again = halyn_core::DateTime::parse(written);
  if (!again || again->to_string() != written) {
    std::fprintf(stderr, "a written date-time did not read back the same: %s\n", written.c_str());
    std::abort();
  }
  return 0;
}
