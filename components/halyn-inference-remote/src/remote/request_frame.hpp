// The part of a generic-path request that stays the same from one request of
// a row to the next: its URL and its headers (the credential's among them).
// They are built once per (row, credential) and kept by the backend, shared
// by all its copies, so a request only adds its body.
//
// A kept frame serves a request only when everything it was built from is
// the same again: the protocol, endpoint, model name, API version and the
// credential's bytes. Otherwise a new frame replaces it.
//
// Secrets: the credential stays a `SecretText` in the headers; the URL is
// kept as one too, since a protocol may carry the key in its query.
//
// Thread-safety: `RequestFrames` may be used from any thread at once; a
// frame is immutable once built and lives as long as a request holds it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/secret_text.hpp"
#include "halyn/http/message.hpp"
#include "halyn/inference/protocol/handler.hpp"
#include "halyn/inference/remote/backend.hpp"
#include "halyn/inference/schema/model_schema.hpp"

namespace halyn_inference::remote::detail {

struct RequestFrame {
  halyn_core::SecretText url;
  std::vector<halyn_http::HttpRequestHeader> headers;  // Content-Type included
};

// The frame of a request of `row` with `authority`, built anew.
RequestFrame build_request_frame(const schema::ModelSchema& row, const RequestAuthority& authority,
                                 const protocol::ProtocolHandler& handler, std::string_view model);

class RequestFrames {
 public:
  // The kept frame for these inputs, else one built now and kept for the
  // next request of the row with the same credential.
  std::shared_ptr<const RequestFrame> frame_for(const schema::ModelSchema& row, const RequestAuthority& authority,
                                                const protocol::ProtocolHandler& handler, std::string_view model);

 private:
  struct Kept {
    schema::ApiProtocol protocol = schema::ApiProtocol::open_ai_compat;
    std::string endpoint;
    std::string model;
    std::optional<std::string> api_version;
    halyn_core::SecretText api_key;
    std::shared_ptr<const RequestFrame> frame;
  };

  std::mutex mutex_;
  // By row id, then pooled key id: one entry for each key a row rotates
  // through.
  std::map<std::string, std::map<std::string, Kept, std::less<>>, std::less<>> kept_;
};

}  // namespace halyn_inference::remote::detail
