// Any bytes as JSON text. The canonical form written from the text fails
// exactly when the text does not read, and is otherwise the canonical form
// of the value read, which reads back to that value.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "halyn/core/json.hpp"
#include "halyn/core/json_canonical.hpp"
#include "halyn/core/json_codec.hpp"

namespace json = halyn_core::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = json::parse(text);
  std::string from_text;
  json::ValueWriter numbers;
  auto written = json::write_canonical_text(from_text, text, numbers);
  if (written.has_value() != value.has_value()) {
    std::fprintf(stderr, "the text %s but its canonical form %s\n", value ? "reads" : "does not read",
                 written ? "was written" : "was not");
    std::abort();
  }
  if (!value) return 0;
  std::string from_value;
  json::write_canonical(from_value, *value);
  if (from_text != from_value) {
    std::fprintf(stderr, "canonical forms differ:\n%s\n%s\n", from_text.c_str(), from_value.c_str());
    std::abort();
  }
  auto again = json::parse(from_value);
  if (!again) {
    std::fprintf(stderr, "a canonical form did not read back:\n%s\n", from_value.c_str());
    std::abort();
  }
  return 0;
}
