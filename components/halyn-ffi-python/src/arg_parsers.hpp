// JSON arguments shared by methods of several families, parsed with the
// interpreter lock held before any work starts. Each raises ValueError with
// its own text and the parser's message.
#pragma once

#include <optional>
#include <string>

#include "halyn/core/json_codec.hpp"

#include "bridge_errors.hpp"

namespace halyn_ffi_python {

// `text` parsed as one JSON value, or ValueError with the text of `error`
// filled with the parser's message.
halyn_core::json::Json json_argument(const std::string& text, BridgeErrc error);

// The intent hint of the inference methods: none when absent or blank,
// otherwise any JSON value ("invalid IntentHint JSON: {e}").
std::optional<halyn_core::json::Json> parse_intent_hint_py(const std::optional<std::string>& text);

// The initial state of the workflow functions: none when absent; otherwise a
// JSON object, read as a map ("invalid initial state JSON: {e}"; an empty
// text is malformed too).
std::optional<halyn_core::json::JsonMap> py_parse_initial_state(const std::optional<std::string>& text);

// The channel of the messaging methods: {} when absent or blank, otherwise
// any JSON value ("invalid messaging channel JSON: {e}").
halyn_core::json::Json messaging_channel_params_py(const std::optional<std::string>& text);

}  // namespace halyn_ffi_python
