// The dispatch of a candidate served by the Codex command-line tool: one
// child process per attempt, the whole request as one text on its standard
// input, and the tool's JSON-Lines output read back.
//
// What stays true of every run:
// - nothing starts for a request the text-only source cannot serve (media,
//   a response format);
// - the child runs in a fresh scratch directory that is removed when the run
//   ends, whatever happened (links left in it are removed, never followed),
//   without OPENAI_API_KEY in its environment: it signs in with its own
//   login;
// - writing its input and reading its outputs share one time limit; when the
//   limit passes, or the call is dropped, the child's whole process group is
//   stopped (TERM, then KILL) and reaped by the process layer, so nothing it
//   started outlives the attempt.
//
// Thread-safety: calls may run at once; each owns its child and directory.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/error.hpp"
#include "halyn/core/process.hpp"
#include "halyn/inference/error.hpp"
#include "halyn/inference/protocol/api_records.hpp"
#include "halyn/inference/schema/model_schema.hpp"
#include "halyn/inference/tasks/generate_request.hpp"

namespace halyn_inference::dispatch {

// How long the tool may take for one attempt unless the engine says otherwise.
inline constexpr std::chrono::seconds kCodexTimeLimit{600};

struct CodexRunOptions {
  std::chrono::seconds time_limit = kCodexTimeLimit;
  // The runner of the child; the process layer's own when null.
  halyn_core::ProcessRunner* runner = nullptr;
};

struct CodexOutput {
  std::string text;
  std::vector<halyn_inference_types::ToolCall> tool_calls;
  protocol::ApiUsage usage;
};

// One attempt of `row` (a codex_cli source) for `request`, whose effective
// system context is `context`.
boost::asio::awaitable<halyn_core::Result<CodexOutput, InferenceError>> dispatch_codex(
    const schema::ModelSchema& row, const tasks::generate::GenerateRequest& request,
    std::optional<std::string> context, CodexRunOptions options);

}  // namespace halyn_inference::dispatch
