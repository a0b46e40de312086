// AWS Signature Version 4 ("AWS4-HMAC-SHA256") for the requests sent to
// Amazon Bedrock: the credentials, and the headers a signed request carries.
//
// `signed_headers` hands back the caller's headers exactly as written, then
// "x-amz-date", "x-amz-security-token" when the credentials carry a session
// token, and "authorization" last. The signature covers every header of the
// list before "authorization": names lower-cased, values trimmed, sorted by
// name (a stable sort, so equal names keep their order). Texts are taken
// byte for byte; nothing is trimmed or encoded here except the header values
// that are signed. The path a caller signs is the path it sends, each
// segment made with `uri_encode_segment`.
//
// The secret key and the session token are `SecretText`: the key is revealed
// only to derive the signing key, the token only in its one header, whose
// value stays secret in the returned list.
//
// Thread-safety: pure functions. The credentials are the caller's to find
// (remote::aws_credentials_from_env).
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/secret_text.hpp"
#include "halyn/http/message.hpp"
#include "halyn/proto/canonical.hpp"

namespace halyn_inference::aws_sigv4 {

inline constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";

struct AwsCredentials {
  std::string access_key_id;
  halyn_core::SecretText secret_access_key;
  std::optional<halyn_core::SecretText> session_token;
};

// The headers of one signed request (see above). `amz_date` is the request
// time in UTC as "%Y%m%dT%H%M%SZ" and `date_stamp` the same instant as
// "%Y%m%d", both from one reading of the clock; `payload` is the exact body.
std::vector<halyn_http::HttpRequestHeader> signed_headers(
    const AwsCredentials& credentials, std::string_view region, std::string_view service, std::string_view method,
    std::string_view canonical_uri, std::string_view canonical_query,
    std::span<const halyn_http::HttpRequestHeader> headers, std::string_view payload, std::string_view amz_date,
    std::string_view date_stamp);

// One path segment: the unreserved bytes A-Z a-z 0-9 - . _ ~ as they are,
// every other byte ("/" included) as "%" and two upper-case hex digits.
std::string uri_encode_segment(std::string_view text);

// Lower-case hexadecimal SHA-256, 64 characters.
using halyn_proto::canonical::sha256_hex;

using HmacDigest = std::array<unsigned char, 32>;

// HMAC-SHA256 of `data` under `key`.
HmacDigest hmac(std::string_view key, std::string_view data);

}  // namespace halyn_inference::aws_sigv4
