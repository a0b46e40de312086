#include "halyn/ffi_common/inference.hpp"

#include "halyn/core/json_access.hpp"

namespace halyn_ffi_common::inference {
namespace {

BridgeOutcome<std::string> tokens_text(BridgeOutcome<Json> call) {
  HALYN_CO_ASSIGN_OR_RETURN(Json result, co_await std::move(call));
  const Json* tokens = halyn_core::json::member(result, "tokens");
  co_return tokens ? halyn_core::json::write(*tokens) : std::string("null");
}

}  // namespace

BridgeOutcome<std::string> tokenize(Client client, std::string model, std::string text) {
  return tokens_text(send(std::move(client), "tokenize", Json{{"model", std::move(model)}, {"text", std::move(text)}}));
}

BridgeOutcome<std::string> detokenize(Client client, std::string model, std::vector<std::uint32_t> tokens) {
  return result_string_member(
      send(std::move(client), "detokenize", Json{{"model", std::move(model)}, {"tokens", std::move(tokens)}}), "text");
}

BridgeResult<void> infer_stream() { return halyn_core::fail(CallErrc::infer_stream_not_exposed); }

}  // namespace halyn_ffi_common::inference
