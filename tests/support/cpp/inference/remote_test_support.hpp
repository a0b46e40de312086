// Rows, stand-in authority sources and backends for the tests of the remote
// backend and its request paths.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/inference/remote/backend.hpp"

namespace remote_test_support {

using halyn_auth::context::ContextCredentialErrc;
using halyn_auth::context::ContextCredentialError;
using halyn_auth::credential_read::CredentialReadError;
using halyn_auth::credential_read::ResolvedOstrelCredential;
using halyn_context::WorkContext;
using halyn_core::SecretText;
using halyn_inference::InferenceError;
using halyn_inference::remote::RemoteBackend;
using halyn_inference::schema::ApiProtocol;
using halyn_inference::schema::ModelSchema;
using halyn_inference::schema::ModelSource;
using halyn_inference::schema::ProprietaryAuth;

inline ModelSchema row_of(std::string id, std::string provider, ModelSource source) {
  ModelSchema row;
  row.id = std::move(id);
  row.name = row.id;
  row.provider = std::move(provider);
  row.source = std::move(source);
  return row;
}

inline ModelSource::RemoteApi remote_api(std::string endpoint, ApiProtocol protocol, std::string env = "A",
                                  std::vector<std::string> envs = {}) {
  ModelSource::RemoteApi source;
  source.endpoint = std::move(endpoint);
  source.api_key_env = std::move(env);
  source.api_key_envs = std::move(envs);
  source.protocol = protocol;
  return source;
}

inline ModelSource::Proprietary proprietary(std::string provider, ProprietaryAuth auth,
                                     std::string endpoint = "https://row.example") {
  ModelSource::Proprietary source;
  source.provider = std::move(provider);
  source.endpoint = std::move(endpoint);
  source.auth = std::move(auth);
  return source;
}

inline ProprietaryAuth pkce() { return ProprietaryAuth::OAuth2Pkce{"https://row.example", "ostrel-halyn", {}}; }

inline ResolvedOstrelCredential credential(std::string base, std::string token, std::uint64_t expires_at = 0) {
  return ResolvedOstrelCredential{SecretText(std::move(token)), std::move(base), expires_at};
}

// Answers as told and counts the maker and work-context reads.
class StandInSources final : public halyn_inference::remote::AuthoritySources {
 public:
  std::map<std::string, std::string> named;
  std::optional<halyn_inference::openrouter::ResolvedCredential> openrouter;
  halyn_core::Result<std::optional<ResolvedOstrelCredential>, CredentialReadError> maker = std::optional<ResolvedOstrelCredential>();
  halyn_auth::context::ContextCredentialResult context =
      std::unexpected(ContextCredentialError(ContextCredentialErrc::signed_out, "this context's account is no longer signed in"));
  halyn_auth::credential_read::CredentialReadResult renewal =
      halyn_auth::credential_read::CredentialReadCompletion(halyn_auth::credential_read::SignedOut{});
  std::atomic<int> credential_reads{0};

  std::optional<SecretText> named_credential(std::string_view name) override {
    auto found = named.find(std::string(name));
    if (found == named.end()) return std::nullopt;
    return SecretText(found->second);
  }
  std::optional<halyn_inference::openrouter::ResolvedCredential> openrouter_credential() override { return openrouter; }
  boost::asio::awaitable<halyn_core::Result<std::optional<ResolvedOstrelCredential>, CredentialReadError>>
  maker_credential() override {
    ++credential_reads;
    co_return maker;
  }
  boost::asio::awaitable<halyn_auth::context::ContextCredentialResult> context_credential(WorkContext) override {
    ++credential_reads;
    co_return context;
  }
  boost::asio::awaitable<halyn_auth::context::ContextCredentialResult> renewed_context_credential(WorkContext,
                                                                                                   SecretText) override {
    co_return context;
  }
  boost::asio::awaitable<halyn_auth::credential_read::CredentialReadResult> renewed_maker_credential(SecretText) override {
    co_return renewal;
  }
};

// A backend over `sources` whose key pool resolves only `pool_keys`.
inline RemoteBackend backend_over(std::shared_ptr<StandInSources> sources, std::map<std::string, std::string> pool_keys = {},
                                  std::shared_ptr<halyn_http::HttpClient> client = nullptr) {
  auto resolver = [keys = std::move(pool_keys)](std::string_view name) -> std::optional<SecretText> {
    auto found = keys.find(std::string(name));
    if (found == keys.end()) return std::nullopt;
    return SecretText(found->second);
  };
  RemoteBackend::Options options;
  options.client = std::move(client);
  options.key_pool = std::make_shared<halyn_inference::key_pool::KeyPool>(resolver);
  options.sources = std::move(sources);
  options.build_shared_client = [] {
    return halyn_core::Result<halyn_http::DegradedClient, InferenceError>(
        halyn_http::DegradedClient{});
  };
  return RemoteBackend(std::move(options));
}

}  // namespace remote_test_support
