// Header pairs several handlers share.
#pragma once

#include <vector>

#include "halyn/core/secret_text.hpp"
#include "halyn/http/message.hpp"

namespace halyn_inference::protocol::detail {

inline halyn_http::HttpRequestHeader json_content_type() { return {"Content-Type", std::string("application/json")}; }

// The one header of protocols whose key goes elsewhere (Gemini: the URL;
// Bedrock: the signature).
inline std::vector<halyn_http::HttpRequestHeader> content_type_only() { return {json_content_type()}; }

// "Authorization: Bearer {key}" (secret) and the JSON content type.
inline std::vector<halyn_http::HttpRequestHeader> bearer_headers(const halyn_core::SecretText& key) {
  // Sized once, so that no buffer holding a part of the key is left behind.
  std::string value;
  value.reserve(7 + key.reveal().size());
  value.append("Bearer ").append(key.reveal());
  std::vector<halyn_http::HttpRequestHeader> headers;
  headers.push_back({"Authorization", halyn_core::SecretText(std::move(value))});
  headers.push_back(json_content_type());
  return headers;
}

}  // namespace halyn_inference::protocol::detail
