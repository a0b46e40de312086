// Any bytes as an absolute URL. One that parses serialises to a URL that
// parses and serialises the same again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "halyn/core/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto url = halyn_core::parse_absolute_url(text);
  if (!url) return 0;
  (void)halyn_core::is_local_host(*url);
  const std::string href = url->serialize();
  auto again = halyn_core::parse_absolute_url(href);
  if (!again || again->serialize() != href) {
    std::fprintf(stderr, "a serialised URL did not read back the same: %s\n", href.c_str());
    std::abort();
  }
  return 0;
}
