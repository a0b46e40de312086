// Keeps credentials out of error texts built from transport failures: the
// text of an HTTP client error often holds the request URL, and some
// providers carry their key in its query.
#pragma once

#include <string>
#include <string_view>

namespace halyn_inference::remote {

// `text` with the user information of every URL authority ("://user:pw@host")
// written "REDACTED@", and the value of every key-like query parameter
// ("key", "api_key", "apikey", "access_token", "token", "password",
// "secret", "signature", "sig", in any letter case, at the start of the text
// or right after "?" or "&") written "REDACTED". Nothing else changes.
std::string redact_url_credentials(std::string_view text);

}  // namespace halyn_inference::remote
