#include "arg_parsers.hpp"

#include "daemon_errors.hpp"
#include "entry.hpp"
#include "halyn/core/text.hpp"
#include "halyn/daemon_client/runtime_calls.hpp"

namespace halyn_ffi_python {
namespace {

namespace json = halyn_core::json;

bool blank(const std::optional<std::string>& text) {
  return !text || halyn_core::trim_whitespace(*text).empty();
}

template <class T>
T parsed_or_raise(const std::string& text, BridgeErrc error) {
  auto value = json::read<T>(text);
  if (!value) raise_python(PyExc_ValueError, bridge_text(error, value.error().message));
  return std::move(*value);
}

}  // namespace

json::Json json_argument(const std::string& text, BridgeErrc error) { return parsed_or_raise<json::Json>(text, error); }

std::optional<json::Json> parse_intent_hint_py(const std::optional<std::string>& text) {
  auto hint = halyn_daemon_client::parse_intent_hint(text);
  if (!hint) raise_call_failure(hint.error());
  return std::move(*hint);
}

std::optional<json::JsonMap> py_parse_initial_state(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return parsed_or_raise<json::JsonMap>(*text, BridgeErrc::invalid_initial_state_json);
}

json::Json messaging_channel_params_py(const std::optional<std::string>& text) {
  if (blank(text)) return json::Json::object();
  return json_argument(*text, BridgeErrc::invalid_messaging_channel_json);
}

}  // namespace halyn_ffi_python
