#include "halyn/inference/schema/proprietary.hpp"

namespace halyn_inference::schema {

using halyn_core::json::field;
using halyn_core::json::Record;

namespace proprietary_auth {

const Record<OAuth2Pkce>& json_record(std::type_identity<OAuth2Pkce>) {
  static const Record<OAuth2Pkce> record("variant ProprietaryAuth::OAuth2Pkce", {
      field("authority", &OAuth2Pkce::authority),
      field("client_id", &OAuth2Pkce::client_id),
      field("scopes", &OAuth2Pkce::scopes),
  });
  return record;
}

const Record<ApiKeyEnv>& json_record(std::type_identity<ApiKeyEnv>) {
  static const Record<ApiKeyEnv> record("variant ProprietaryAuth::ApiKeyEnv", {field("env_var", &ApiKeyEnv::env_var)});
  return record;
}

const Record<BearerTokenEnv>& json_record(std::type_identity<BearerTokenEnv>) {
  static const Record<BearerTokenEnv> record("variant ProprietaryAuth::BearerTokenEnv",
                                             {field("env_var", &BearerTokenEnv::env_var)});
  return record;
}

const Record<ChatGptSubscription>& json_record(std::type_identity<ChatGptSubscription>) {
  static const Record<ChatGptSubscription> record("variant ProprietaryAuth::ChatGptSubscription", {});
  return record;
}

}  // namespace proprietary_auth

const halyn_core::json::Tagged<ProprietaryAuth>& json_tagged(std::type_identity<ProprietaryAuth>) {
  using namespace proprietary_auth;
  using halyn_core::json::alternative;
  // The second tag of OAuth2Pkce is read only: the first is the one written.
  static const halyn_core::json::Tagged<ProprietaryAuth> tagged("ProprietaryAuth", "type", {
      alternative<OAuth2Pkce>("oauth2_pkce"),
      alternative<OAuth2Pkce>("o_auth2_pkce"),
      alternative<ApiKeyEnv>("api_key_env"),
      alternative<BearerTokenEnv>("bearer_token_env"),
      alternative<ChatGptSubscription>("chatgpt_subscription"),
  });
  return tagged;
}

const halyn_core::json::Enumeration<ProprietaryWire>& json_enum(std::type_identity<ProprietaryWire>) {
  static const halyn_core::json::Enumeration<ProprietaryWire> values(
      {{ProprietaryWire::responses, "responses"}, {ProprietaryWire::tarvic, "tarvic"}});
  return values;
}

const Record<ProprietaryProtocol>& json_record(std::type_identity<ProprietaryProtocol>) {
  static const Record<ProprietaryProtocol> record("ProprietaryProtocol", {
      field("chat_path", &ProprietaryProtocol::chat_path).or_default(),
      field("content_type", &ProprietaryProtocol::content_type).or_default(),
      field("streaming", &ProprietaryProtocol::streaming).or_default(),
      field("extra_headers", &ProprietaryProtocol::extra_headers).or_default(),
      field("wire", &ProprietaryProtocol::wire).or_default(),
  });
  return record;
}

}  // namespace halyn_inference::schema
