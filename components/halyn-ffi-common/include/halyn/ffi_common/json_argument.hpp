// JSON arguments as they reach a bridge body.
//
// A language binding receives JSON as text; it reads it here, with the
// project's one JSON reader, and hands the body what came of the reading:
// the value, or the error of the argument's own kind (the reader's message
// after the kind's leading details). The body reports that error when it
// gets to the argument, so the order of its checks is the body's, not the
// binding's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "halyn/core/json_codec.hpp"
#include "halyn/ffi_common/bridge_error.hpp"

namespace halyn_ffi_common {

using JsonArgument = BridgeResult<halyn_core::json::Json>;

// `text` read as one JSON value, or `kind` filled with `details` and the
// reader's message.
template <class... Details>
JsonArgument read_json_argument(std::string_view text, CallErrc kind, const Details&... details) {
  auto value = halyn_core::json::parse(text);
  if (!value) return halyn_core::fail(kind, details..., value.error().message);
  return std::move(*value);
}

// Absent stays absent; any given text, empty included, is read.
std::optional<JsonArgument> read_optional_json_argument(const std::optional<std::string>& text, CallErrc kind);

// The intent hint of the inference methods: absent when the text is absent
// or blank, otherwise any JSON value (`invalid_intent_json`).
std::optional<JsonArgument> read_intent_hint(const std::optional<std::string>& text);

// Absent or blank is absent: the proposal scope.
std::optional<JsonArgument> read_nonblank_json_argument(const std::optional<std::string>& text, CallErrc kind);

// The initial state of the workflow functions: absent when the text is;
// otherwise a JSON object, read as a map (`invalid_initial_state_json`; an
// empty text is malformed too).
BridgeResult<std::optional<halyn_core::json::JsonMap>> read_initial_state(const std::optional<std::string>& text);

// The channel of the messaging methods: {} when absent or blank, otherwise
// any JSON value (`invalid_messaging_channel_json`).
JsonArgument read_messaging_channel(const std::optional<std::string>& text);

// The value of an argument that may be absent, or its reading error.
BridgeResult<std::optional<halyn_core::json::Json>> take(std::optional<JsonArgument> argument);

}  // namespace halyn_ffi_common
