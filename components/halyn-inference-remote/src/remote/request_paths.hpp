// The paths one remote request takes once its authority is resolved
// (request_execution.cpp chooses): the generic provider path, Bedrock, the
// maker's managed inference and the subscription coding-agent backend.
// Each returns the parsed reply or the one error of the request.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "halyn/core/error.hpp"
#include "halyn/inference/error.hpp"
#include "halyn/inference/protocol/api_records.hpp"
#include "halyn/inference/remote/backend.hpp"
#include "halyn/inference/schema/model_schema.hpp"

namespace halyn_inference::remote::detail {

using RemoteReply = halyn_core::Result<protocol::ApiResponse, InferenceError>;

// A backend built without a client (a programming error) fails its HTTP
// paths with this instead of crashing.
inline constexpr std::string_view kNoHttpClient = "the remote backend was built without an HTTP client";

// Every remote protocol but Bedrock: URL per protocol, the handler's
// headers and body, at most three attempts of two bounded phases.
boost::asio::awaitable<RemoteReply> generic_path(const RemoteBackend& backend, const schema::ModelSchema& row,
                                                 RequestAuthority authority, protocol::ApiRequest request,
                                                 RetryObserver observer);

// Bedrock Converse, signed with SigV4; one attempt.
boost::asio::awaitable<RemoteReply> bedrock_path(const RemoteBackend& backend, RequestAuthority authority,
                                                 protocol::ApiRequest request);

// The maker's managed inference, renewed and repeated once after a
// credential rejection.
boost::asio::awaitable<RemoteReply> managed_path(const RemoteBackend& backend, RequestAuthority authority,
                                                 protocol::ApiRequest request);

// The subscription coding-agent backend.
boost::asio::awaitable<RemoteReply> subscription_path(const RemoteBackend& backend, const schema::ModelSchema& row,
                                                      RequestAuthority authority, protocol::ApiRequest request,
                                                      RetryObserver observer);

}  // namespace halyn_inference::remote::detail
