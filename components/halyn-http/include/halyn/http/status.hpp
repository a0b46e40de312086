// The reason phrases of HTTP status codes: the one table of them.
//
// HTTP/2 and HTTP/3 carry no reason phrase and HTTP/1.1 peers may send any,
// so a response's phrase always comes from here, never from the wire.
#pragma once

#include <string>
#include <string_view>

namespace halyn_http {

// "Not Found" for 404; "<unknown status code>" for a code without a
// registered phrase.
std::string_view reason_phrase(int status);

// "404 Not Found", "599 <unknown status code>".
std::string status_text(int status);

}  // namespace halyn_http
