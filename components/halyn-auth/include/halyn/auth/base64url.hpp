// Strict decoding of unpadded base64url (RFC 4648 section 5), the form of the
// segments of a signed token.
//
// Strict means one text decodes to one byte string and back: only the
// alphabet "A"-"Z", "a"-"z", "0"-"9", "-", "_" is allowed, never "=" padding,
// no white space, no length that leaves a lone character (4n + 1), and the
// bits left over after the last whole byte must be zero.
//
// Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halyn_auth {

// The bytes `text` encodes; none when it is not strict unpadded base64url.
std::optional<std::string> decode_base64url(std::string_view text);

}  // namespace halyn_auth
