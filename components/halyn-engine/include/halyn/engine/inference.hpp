// The seam through which the executor's built-in inference tools ("infer",
// "infer.grounded", "embed", "classify", "transcribe", "synthesize") reach an
// inference engine.
//
// A runtime without inference tools sends those names to the host like any
// other tool; with them, dispatch calls `execute_tool` with the engine's own
// tool name ("infer" for both infer names) and the call's parameters object,
// and turns an `InferenceError` into a non-terminal tool failure with its
// text.
//
// The seam is named for what the executor asks of it, not for the engine
// behind it: the inference engine lives above this component and implements
// `InferenceTools` over itself. Such an implementation may include this
// header and `memgine.hpp` of halyn-engine and nothing else of it, so the
// executor's internals never become the engine's API.
//
// Thread-safety: one implementation serves every action of a run at once, so
// implementations must allow concurrent calls.
#pragma once

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/error.hpp"
#include "halyn/core/json.hpp"

namespace halyn_engine::executor {

enum class InferenceErrc {
  // The parameters do not fit the tool's request record; the reader's text.
  bad_params,
  // The engine's own text.
  failed,
};

constexpr std::string_view error_format(InferenceErrc e) {
  switch (e) {
    case InferenceErrc::bad_params: return "bad params: {}";
    case InferenceErrc::failed: return "{}";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(InferenceErrc e) {
  switch (e) {
    case InferenceErrc::bad_params: return halyn_core::FailureClass::invalid_input;
    case InferenceErrc::failed: return halyn_core::FailureClass::internal;
  }
  return halyn_core::FailureClass::internal;
}

using InferenceError = halyn_core::Error<InferenceErrc>;

class InferenceTools {
 public:
  virtual ~InferenceTools() = default;
  // Runs the named inference tool on `parameters` (a JSON object) and
  // answers its result value.
  virtual boost::asio::awaitable<halyn_core::Result<halyn_core::json::Json, InferenceError>> execute_tool(
      std::string name, halyn_core::json::Json parameters) = 0;
};

}  // namespace halyn_engine::executor
