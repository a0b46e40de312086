#include "halyn/ffi_common/json_argument.hpp"

#include "halyn/core/text.hpp"

namespace halyn_ffi_common {

std::optional<JsonArgument> read_optional_json_argument(const std::optional<std::string>& text, CallErrc kind) {
  if (!text) return std::nullopt;
  return read_json_argument(*text, kind);
}

std::optional<JsonArgument> read_nonblank_json_argument(const std::optional<std::string>& text, CallErrc kind) {
  if (!text || halyn_core::trim_whitespace(*text).empty()) return std::nullopt;
  return read_json_argument(*text, kind);
}

std::optional<JsonArgument> read_intent_hint(const std::optional<std::string>& text) {
  return read_nonblank_json_argument(text, CallErrc::invalid_intent_json);
}

BridgeResult<std::optional<halyn_core::json::JsonMap>> read_initial_state(const std::optional<std::string>& text) {
  using State = std::optional<halyn_core::json::JsonMap>;
  if (!text) return State();
  auto state = halyn_core::json::read<halyn_core::json::JsonMap>(*text);
  if (!state) return halyn_core::fail(CallErrc::invalid_initial_state_json, state.error().message);
  return State(std::move(*state));
}

JsonArgument read_messaging_channel(const std::optional<std::string>& text) {
  auto channel = read_nonblank_json_argument(text, CallErrc::invalid_messaging_channel_json);
  return channel ? std::move(*channel) : JsonArgument(halyn_core::json::Json::object());
}

BridgeResult<std::optional<halyn_core::json::Json>> take(std::optional<JsonArgument> argument) {
  if (!argument) return std::optional<halyn_core::json::Json>();
  HALYN_ASSIGN_OR_RETURN(halyn_core::json::Json value, std::move(*argument));
  return std::optional<halyn_core::json::Json>(std::move(value));
}

}  // namespace halyn_ffi_common
