// The settings of a model served by a proprietary provider: how requests are
// authenticated (`ProprietaryAuth`) and how they are shaped
// (`ProprietaryProtocol`, naming the `ProprietaryWire` its endpoint speaks).
// They hold settings only; resolving credentials and sending requests belong
// to the inference engine and the remote client.
//
// JSON form, read inside a model source and written only in a catalog row's
// canonical text (halyn/proto/canonical.hpp):
// - ProprietaryAuth: an object whose "type" (anywhere among the members)
//   names the kind: "oauth2_pkce" (also read as "o_auth2_pkce", never written
//   so) with `authority`, `client_id` and `scopes`; "api_key_env" and
//   "bearer_token_env" with `env_var`; "chatgpt_subscription" with none.
//   Every member of a kind is required and refuses null.
// - ProprietaryProtocol: every member optional, a default when absent and
//   written always; null is refused. `extra_headers` is an object of string
//   values in which a header name given twice keeps the later value; names
//   keep their case.
// - ProprietaryWire: "responses" or "tarvic".
// Unknown members are ignored and dropped; a member given twice fails.
//
// Thread-safety: value types.
#pragma once

#include <map>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "halyn/core/record.hpp"

namespace halyn_inference::schema {

namespace proprietary_auth {

// An OAuth 2.0 authorization-code sign-in with PKCE.
struct OAuth2Pkce {
  std::string authority;
  std::string client_id;
  std::vector<std::string> scopes;
  friend bool operator==(const OAuth2Pkce&, const OAuth2Pkce&) = default;
};

// `env_var` names the variable holding the provider's API key.
struct ApiKeyEnv {
  std::string env_var;
  friend bool operator==(const ApiKeyEnv&, const ApiKeyEnv&) = default;
};

// `env_var` names the variable holding a ready bearer token.
struct BearerTokenEnv {
  std::string env_var;
  friend bool operator==(const BearerTokenEnv&, const BearerTokenEnv&) = default;
};

// Authorised by the user's own subscription sign-in; names no secret.
struct ChatGptSubscription {
  friend bool operator==(const ChatGptSubscription&, const ChatGptSubscription&) = default;
};

const halyn_core::json::Record<OAuth2Pkce>& json_record(std::type_identity<OAuth2Pkce>);
const halyn_core::json::Record<ApiKeyEnv>& json_record(std::type_identity<ApiKeyEnv>);
const halyn_core::json::Record<BearerTokenEnv>& json_record(std::type_identity<BearerTokenEnv>);
const halyn_core::json::Record<ChatGptSubscription>& json_record(std::type_identity<ChatGptSubscription>);

}  // namespace proprietary_auth

struct ProprietaryAuth : std::variant<proprietary_auth::OAuth2Pkce, proprietary_auth::ApiKeyEnv,
                                      proprietary_auth::BearerTokenEnv, proprietary_auth::ChatGptSubscription> {
  using variant::variant;
  using OAuth2Pkce = proprietary_auth::OAuth2Pkce;
  using ApiKeyEnv = proprietary_auth::ApiKeyEnv;
  using BearerTokenEnv = proprietary_auth::BearerTokenEnv;
  using ChatGptSubscription = proprietary_auth::ChatGptSubscription;
};

const halyn_core::json::Tagged<ProprietaryAuth>& json_tagged(std::type_identity<ProprietaryAuth>);

// The body and reply shape of a proprietary endpoint.
enum class ProprietaryWire {
  responses,  // the shape of OpenAI's Responses API
  tarvic,     // the maker's hosted decision-model service
};

const halyn_core::json::Enumeration<ProprietaryWire>& json_enum(std::type_identity<ProprietaryWire>);

struct ProprietaryProtocol {
  std::string chat_path = "/chat";  // below the provider's endpoint base URL
  std::string content_type = "application/json";
  bool streaming = false;
  std::map<std::string, std::string> extra_headers;  // sent with each request
  ProprietaryWire wire = ProprietaryWire::responses;
  friend bool operator==(const ProprietaryProtocol&, const ProprietaryProtocol&) = default;
};

const halyn_core::json::Record<ProprietaryProtocol>& json_record(std::type_identity<ProprietaryProtocol>);

}  // namespace halyn_inference::schema
