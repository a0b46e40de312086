// Failure kinds of the executor and their fixed texts.
#pragma once

#include <string_view>

#include "halyn/core/error.hpp"

namespace halyn_engine {

enum class EngineErrc {
  // ToolExecutor::execute_stream of an executor that does not stream.
  streaming_unsupported,
};

constexpr std::string_view error_format(EngineErrc e) {
  switch (e) {
    case EngineErrc::streaming_unsupported:
      return "tool '{}': this executor does not support streaming/long-running invocation";
  }
  return "";
}

using EngineError = halyn_core::Error<EngineErrc>;

}  // namespace halyn_engine
