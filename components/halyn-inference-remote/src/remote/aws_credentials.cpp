#include "halyn/inference/remote/aws_credentials.hpp"

#include <string_view>
#include <utility>

#include "halyn/core/secret_text.hpp"
#include "halyn/secrets/lookup.hpp"

namespace halyn_inference::remote {
namespace {

std::optional<halyn_core::SecretText> non_empty(std::string_view name) {
  auto value = halyn_secrets::resolve_env_or_keychain(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<aws_sigv4::AwsCredentials> aws_credentials_from_env() {
  auto access_key = non_empty("AWS_ACCESS_KEY_ID");
  if (!access_key) return std::nullopt;
  auto secret_key = non_empty("AWS_SECRET_ACCESS_KEY");
  if (!secret_key) return std::nullopt;
  aws_sigv4::AwsCredentials credentials;
  credentials.access_key_id = access_key->reveal();
  credentials.secret_access_key = std::move(*secret_key);
  credentials.session_token = non_empty("AWS_SESSION_TOKEN");
  return credentials;
}

}  // namespace halyn_inference::remote
