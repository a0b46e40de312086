// The paths whose bodies are still being written fail plainly.
#include "remote/request_paths.hpp"

namespace halyn_inference::remote::detail {

boost::asio::awaitable<RemoteReply> bedrock_path(const RemoteBackend&, RequestAuthority, protocol::ApiRequest) {
  co_return std::unexpected(InferenceError::inference_failed("not built yet"));
}

}  // namespace halyn_inference::remote::detail
