// Any bytes as JSON text. A text that reads writes back, compact and
// indented, to text that reads to the same value; anything else aborts, as
// do the sanitizers on any fault underway.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "halyn/core/json.hpp"
#include "halyn/core/json_codec.hpp"

namespace json = halyn_core::json;

namespace {

void expect_reads_back(const json::Json& value, const std::string& written) {
  auto again = json::parse(written);
  if (!again || !json::exactly_equal(*again, value)) {
    std::fprintf(stderr, "a written value did not read back the same:\n%s\n", written.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = json::parse(text);
  if (!value) return 0;
  expect_reads_back(*value, json::write(*value));
  expect_reads_back(*value, json::write_pretty(*value));
  return 0;
}
