// The Bedrock path's signing credentials, looked up where the request is
// made so that the signing module stays free of the secret store.
//
// Thread-safety: may be called from any thread; it may block on the secret
// store.
#pragma once

#include <optional>

#include "halyn/inference/aws_sigv4/aws_sigv4.hpp"

namespace halyn_inference::remote {

// "AWS_ACCESS_KEY_ID" and "AWS_SECRET_ACCESS_KEY" through
// `halyn_secrets::resolve_env_or_keychain`, none when either is missing or
// empty; "AWS_SESSION_TOKEN" the same way, an empty one giving no token.
std::optional<aws_sigv4::AwsCredentials> aws_credentials_from_env();

}  // namespace halyn_inference::remote
