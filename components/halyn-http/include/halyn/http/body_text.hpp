// A response body as text, in the encoding its sender named.
//
// The encoding comes from, first match wins: a byte-order mark at the start
// of the body (UTF-8, UTF-16LE, UTF-16BE; the mark itself is dropped), the
// `charset` parameter of the Content-Type header, and UTF-8. A charset that
// the system's converter (glibc iconv) does not know counts as UTF-8. The
// answer is always well-formed UTF-8: every sequence that is invalid in the
// encoding, and every unit that is no Unicode scalar value (a surrogate, a
// 31-bit unit of UCS-4), becomes U+FFFD, so a body never fails to decode.
//
// Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "halyn/http/message.hpp"

namespace halyn_http {

// The body of `response` decoded as above.
std::string body_text(const HttpResponse& response);

// `bytes` decoded as above, `content_type` being the Content-Type header's
// value (none when the answer has no such header).
std::string decode_body_text(std::string_view bytes, std::optional<std::string_view> content_type);
// The same, taking `bytes` over: a UTF-8 body comes back in its own memory
// (its byte-order mark cut off in place), so a large body is never held
// twice.
std::string decode_body_text(std::string&& bytes, std::optional<std::string_view> content_type);

// The `charset` parameter of a Content-Type value, lower-cased and unquoted;
// none when there is none or it is empty.
std::optional<std::string> content_type_charset(std::string_view content_type);

}  // namespace halyn_http
