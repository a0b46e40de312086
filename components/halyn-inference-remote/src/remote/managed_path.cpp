// The maker's managed inference and the subscription coding-agent backend:
// the request itself belongs to their own files (ostrel_requests.cpp,
// codex.cpp); what is decided here is the one renewal and the one repeat
// after the maker refused the credential, and the reply's shape.
#include "remote/request_paths.hpp"

namespace halyn_inference::remote::detail {
namespace {

protocol::ApiResponse as_response(stream::AccumulatedReplyWithItems reply) {
  protocol::ApiResponse response;
  response.text = std::move(reply.text);
  response.tool_calls = std::move(reply.tool_calls);
  response.usage = std::move(reply.usage);
  response.stop_reason = std::move(reply.stop_reason);
  response.provider_output_items = std::move(reply.provider_output_items);
  return response;
}

RemoteReply as_reply(halyn_core::Result<stream::AccumulatedReplyWithItems, InferenceError> folded) {
  if (!folded) return std::unexpected(std::move(folded.error()));
  return as_response(std::move(*folded));
}

}  // namespace

boost::asio::awaitable<RemoteReply> managed_path(const RemoteBackend& backend, RequestAuthority authority,
                                                 protocol::ApiRequest request) {
  // Kept for the repeat: the first call takes the request over.
  protocol::ApiRequest repeat = request;
  std::string api_base = authority.endpoint;
  halyn_core::SecretText token = authority.api_key;
  auto first = co_await backend.ostrel_assistant_request(std::move(api_base), std::move(token), std::move(request));
  if (first || !is_auth_rejection(first.error())) co_return as_reply(std::move(first));

  halyn_core::SecretText rejected = authority.api_key;
  BoundCredentialRefresh refresh = co_await backend.refresh_bound_credentials(std::move(rejected));
  HALYN_CO_ASSIGN_OR_RETURN(auto renewed,
                            backend.refreshed_bound_authority(std::move(refresh), repeat.model, first.error()));
  auto second = co_await backend.ostrel_assistant_request(std::move(renewed.first), std::move(renewed.second),
                                                          std::move(repeat));
  co_return as_reply(std::move(second));
}

boost::asio::awaitable<RemoteReply> subscription_path(const RemoteBackend& backend, const schema::ModelSchema& row,
                                                      RequestAuthority authority, protocol::ApiRequest request,
                                                      RetryObserver observer) {
  schema::ModelSchema target = row;
  auto folded = co_await backend.codex_request(std::move(target), std::move(authority.endpoint), std::move(request),
                                               std::move(observer));
  co_return as_reply(std::move(folded));
}

}  // namespace halyn_inference::remote::detail
