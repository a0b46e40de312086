// The output of a tool run in the streaming or long-running invocation mode.
//
// The host tool sends chunks through a `ToolStreamSender` as they come; the
// executor drains the matching receiver in the background. A final-result or
// an error chunk ends the stream; a stream whose senders are all dropped
// before either ends without a result.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "halyn/core/json.hpp"

#include "halyn/core/channel.hpp"

namespace halyn_engine {

// One piece of a streaming tool's output, in one of five forms.
struct ToolStreamChunk {
  // A piece of text output.
  struct Text {
    std::string text;
  };
  // A piece of structured output.
  struct Json {
    halyn_core::json::Json value;
  };
  // A number (such as progress) with an optional text.
  struct Progress {
    double value = 0.0;
    std::optional<std::string> message;
  };
  // The tool's final result; ends the stream.
  struct Final {
    halyn_core::json::Json value;
  };
  // The tool failed; ends the stream.
  struct Error {
    std::string message;
  };

  std::variant<Text, Json, Progress, Final, Error> form;

  // Whether this chunk ends the stream (a final result or an error).
  bool is_terminal() const {
    return std::holds_alternative<Final>(form) || std::holds_alternative<Error>(form);
  }
};

using ToolStreamSender = halyn_core::Sender<ToolStreamChunk>;
using ToolStreamReceiver = halyn_core::Receiver<ToolStreamChunk>;

inline std::pair<ToolStreamSender, ToolStreamReceiver> make_tool_stream() {
  return halyn_core::make_channel<ToolStreamChunk>();
}

}  // namespace halyn_engine
