// The public CA bundle built into the library: the bytes of the file named by
// HALYN_BUNDLED_ROOTS_FILE at build time, followed by a NUL. The build also
// passes HALYN_BUNDLED_ROOTS_SHA256, the file's digest, on this file's
// command line, so that a compiler cache never serves an object holding an
// older bundle (it hashes the command line, not the included bytes).
#include <string_view>

#include "trusted_roots.hpp"

__asm__(
    ".pushsection .rodata\n"
    ".balign 16\n"
    ".globl halyn_http_bundled_roots_begin\n"
    ".hidden halyn_http_bundled_roots_begin\n"
    "halyn_http_bundled_roots_begin:\n"
    ".incbin \"" HALYN_BUNDLED_ROOTS_FILE "\"\n"
    ".globl halyn_http_bundled_roots_end\n"
    ".hidden halyn_http_bundled_roots_end\n"
    "halyn_http_bundled_roots_end:\n"
    ".byte 0\n"
    ".popsection\n");

extern "C" const char halyn_http_bundled_roots_begin[];
extern "C" const char halyn_http_bundled_roots_end[];

namespace halyn_http::detail {

std::string_view bundled_roots_pem() {
  return std::string_view(halyn_http_bundled_roots_begin,
                          static_cast<std::size_t>(halyn_http_bundled_roots_end - halyn_http_bundled_roots_begin));
}

}  // namespace halyn_http::detail
