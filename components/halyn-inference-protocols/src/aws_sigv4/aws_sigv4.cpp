#include "halyn/inference/aws_sigv4/aws_sigv4.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "halyn/core/text.hpp"

namespace halyn_inference::aws_sigv4 {

namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";

std::string_view as_text(const HmacDigest& digest) {
  return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

// Each intermediate key is derived from the secret: none outlives the call.
struct WipedDigest {
  HmacDigest bytes{};
  ~WipedDigest() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

}  // namespace

HmacDigest hmac(std::string_view key, std::string_view data) {
  HmacDigest out{};
  unsigned int length = 0;
  ::HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), out.data(), &length);
  return out;
}

std::string uri_encode_segment(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                      byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (unreserved) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHexUpper[byte >> 4]);
      out.push_back(kHexUpper[byte & 0x0f]);
    }
  }
  return out;
}

std::vector<halyn_http::HttpRequestHeader> signed_headers(
    const AwsCredentials& credentials, std::string_view region, std::string_view service, std::string_view method,
    std::string_view canonical_uri, std::string_view canonical_query,
    std::span<const halyn_http::HttpRequestHeader> headers, std::string_view payload, std::string_view amz_date,
    std::string_view date_stamp) {
  std::vector<halyn_http::HttpRequestHeader> out(headers.begin(), headers.end());
  out.push_back({"x-amz-date", std::string(amz_date)});
  if (credentials.session_token) out.push_back({"x-amz-security-token", *credentials.session_token});

  std::vector<std::pair<std::string, std::string_view>> canonical;
  canonical.reserve(out.size());
  for (const auto& header : out) {
    canonical.emplace_back(halyn_core::ascii_lower(header.name), halyn_core::trim_whitespace(header.wire_value()));
  }
  std::ranges::stable_sort(canonical, {}, &std::pair<std::string, std::string_view>::first);

  std::string header_block;
  std::string signed_list;
  for (const auto& [name, value] : canonical) {
    header_block.append(name).append(":").append(value).append("\n");
    if (!signed_list.empty()) signed_list.push_back(';');
    signed_list.append(name);
  }
  std::string request = fmt::format("{}\n{}\n{}\n{}\n{}\n{}", method, canonical_uri, canonical_query, header_block,
                                    signed_list, sha256_hex(payload));
  // The header block's values may include the session token.
  halyn_core::wipe(header_block);
  std::string scope = fmt::format("{}/{}/{}/aws4_request", date_stamp, region, service);
  std::string to_sign = fmt::format("{}\n{}\n{}\n{}", kAlgorithm, amz_date, scope, sha256_hex(request));
  halyn_core::wipe(request);

  std::string first_key;
  first_key.reserve(4 + credentials.secret_access_key.reveal().size());
  first_key.append("AWS4").append(credentials.secret_access_key.reveal());
  WipedDigest date_key{hmac(first_key, date_stamp)};
  halyn_core::wipe(first_key);
  WipedDigest region_key{hmac(as_text(date_key.bytes), region)};
  WipedDigest service_key{hmac(as_text(region_key.bytes), service)};
  WipedDigest signing_key{hmac(as_text(service_key.bytes), "aws4_request")};
  HmacDigest signature = hmac(as_text(signing_key.bytes), to_sign);

  const std::string signature_hex = halyn_core::hex_text(signature);
  out.push_back({"authorization", fmt::format("{} Credential={}/{}, SignedHeaders={}, Signature={}", kAlgorithm,
                                              credentials.access_key_id, scope, signed_list, signature_hex)});
  return out;
}

}  // namespace halyn_inference::aws_sigv4
