// The lines this component prints on standard error for failures that must
// not fail an operation (a hint that could not be written, a discarded
// legacy token): one line each, prefixed "halyn-auth: ", written in one call
// so that lines of concurrent threads do not interleave.
#pragma once

#include <string_view>

namespace halyn_auth::detail {

void report_line(std::string_view text);

}  // namespace halyn_auth::detail
