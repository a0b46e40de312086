// The Codex command-line backend: finding its program, and the arguments,
// prompts and output of one non-interactive run.
//
// The program is `HALYN_CODEX_BIN` when that is set and not empty, else
// "codex" (`halyn_core::configured_program`). A name of one path component
// is looked for in each directory of `PATH` in order as execvp looks for it
// (none found: not available; an unset `PATH` is execvp's "/bin:/usr/bin");
// any other path, absolute or of two components or more, is looked at as it
// is. The program must exist as a file (through links); whether it may be
// executed is not asked (`halyn_core::find_program` with
// `ProgramFile::any_regular_file`). Every call looks at the environment and
// the file system afresh; problems (an unreadable directory, say) count as
// not found.
//
// A run is the tool's "exec" subcommand with JSON-Lines output, a read-only
// sandbox and the prompt on standard input; its output is read leniently:
// nothing here fails on what the tool prints.
//
// Thread-safety: any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/inference/protocol/api_records.hpp"
#include "halyn/inference/tasks/chat_markup.hpp"
#include "halyn/inference/tasks/generate_request.hpp"

namespace halyn_inference::backend::codex_cli {

// The program to run: `HALYN_CODEX_BIN` when set and not empty, else "codex".
std::string configured_binary();

bool is_available();

// A catalogue model text split into the model the tool is given and the
// reasoning effort asked for.
struct ModelSpec {
  std::string model;
  std::optional<std::string> effort;
  friend bool operator==(const ModelSpec&, const ModelSpec&) = default;
};

// Splits `text` at its last ":": "low", "medium", "high", "xhigh" and
// "minimal" after it give that effort, "latest" gives none; in those cases
// the model is the part before. Any other text keeps the whole name.
ModelSpec parse_model_spec(std::string_view text);

// The arguments of one run (the program itself not included), ending in "-"
// so that the prompt comes on standard input. A blank model passes no "-m",
// leaving the tool's default model.
std::vector<std::string> build_args(const ModelSpec& spec, std::uint64_t max_tokens);

struct RunOutput {
  std::string text;  // the last agent message; empty when there was none
  protocol::ApiUsage usage;
  // The messages of error items printed before the first turn started: the
  // tool's notices about capabilities it could not switch on.
  std::vector<std::string> startup_notices;
  friend bool operator==(const RunOutput&, const RunOutput&) = default;
};

// Reads the JSON Lines the tool printed. Lines that are not JSON objects are
// skipped. Usage sums every "turn.completed" line's counters; cached input
// counts as cache reads, not as input.
RunOutput parse_output(std::string_view standard_output);

// One prompt for a request with a conversation or tools: the context, the
// turns as labelled plain text, the tool catalogue and how to call a tool
// (the "<tool_call>" markup that `parse_proposals` reads).
std::string proposal_prompt(const tasks::generate::GenerateRequest& request, std::optional<std::string_view> context);

// The answer's text and the tool calls it made in that markup.
tasks::generate::ParsedToolCalls parse_proposals(std::string_view text,
                                                 const tasks::generate::GenerateRequest& request);

// At most the last 4,000 characters of `bytes` as UTF-8 (invalid bytes
// replaced), trimmed, with a leading "…" when cut: the part of a failed
// run's standard error that goes into its message.
std::string bounded_diagnostic(std::string_view bytes);

}  // namespace halyn_inference::backend::codex_cli
