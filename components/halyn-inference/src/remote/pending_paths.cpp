// The paths whose bodies are still being written fail plainly.
#include "remote/request_paths.hpp"

namespace halyn_inference::remote::detail {
namespace {

InferenceError not_built_yet() { return InferenceError::inference_failed("not built yet"); }

}  // namespace

boost::asio::awaitable<RemoteReply> generic_path(const RemoteBackend&, const schema::ModelSchema&, RequestAuthority,
                                                 protocol::ApiRequest, RetryObserver) {
  co_return std::unexpected(not_built_yet());
}

boost::asio::awaitable<RemoteReply> bedrock_path(const RemoteBackend&, RequestAuthority, protocol::ApiRequest) {
  co_return std::unexpected(not_built_yet());
}

boost::asio::awaitable<RemoteReply> managed_path(const RemoteBackend&, RequestAuthority, protocol::ApiRequest) {
  co_return std::unexpected(not_built_yet());
}

boost::asio::awaitable<RemoteReply> subscription_path(const RemoteBackend&, const schema::ModelSchema&,
                                                      RequestAuthority, protocol::ApiRequest, RetryObserver) {
  co_return std::unexpected(not_built_yet());
}

}  // namespace halyn_inference::remote::detail
