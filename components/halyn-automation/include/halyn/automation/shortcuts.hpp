// The user's macOS Shortcuts through /usr/bin/shortcuts: the run of a
// prepared command, the run of one Shortcut with optional input text, and
// the listing's reader with each Shortcut's tool form (so that a Shortcut
// can be offered to a model as a callable tool).
//
// A Shortcut's input goes through a file of its own in the temporary
// directory, "halyn-shortcut-input-{n}" with n the process id plus a suffix
// (wrapping in 32 bits): created new (never through a link planted at the
// name, never over an existing file), owner-only, and removed after the
// run whatever its outcome. A checking build runs the program
// HALYN_TEST_SHORTCUTS_TOOL names in place of the tool.
//
// Thread-safety: every function may be called from any thread; runs share
// nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/automation/automation_error.hpp"
#include "halyn/core/json.hpp"
#include "halyn/core/process.hpp"

namespace halyn_automation::shortcuts {

// One entry of the user's Shortcuts.
struct Shortcut {
  std::string name;
  std::optional<std::string> identifier;

  // "shortcut_" and the name with ASCII letters lower-cased, digits kept and
  // every run of other characters one "_", no trailing "_"; "shortcut" for
  // a name without letters or digits.
  std::string tool_slug() const;
  // Run the macOS Shortcut "{name}". or, with an identifier,
  // Run the macOS Shortcut "{name}" (id={identifier}).
  std::string tool_description() const;
  // An object schema with one optional string property "input".
  halyn_core::json::Json parameters_schema() const;

  friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

// The Shortcuts of a "list" output, one per non-blank line (trimmed), in
// order. With identifiers, a line ending in ")" that holds " (" splits at
// the last " (" into the name and the identifier (possibly empty); any
// other line is a name alone.
std::vector<Shortcut> parse_listing(std::string_view text, bool with_identifiers);

// The nanoseconds within the current second of the system clock; 0 when
// the clock reads before the Unix epoch.
std::uint32_t rand_suffix();

// Draws the suffix of an input file's name.
using SuffixSource = std::function<std::uint32_t()>;

// "/usr/bin/shortcuts" with `arguments`, ready for run_capture.
halyn_core::ProcessSpec command(std::vector<std::string> arguments);

// Runs `command` with its standard input on /dev/null, capturing both
// outputs. Refused inside the App Sandbox. When the command's `timeout`
// passes, the layer stops and reaps the child's group and the run fails
// with subprocess_failed, standard error "shortcuts run timed out after
// {duration}". Start failure `spawn` "shortcuts: {system text}"; outcome by
// exit status as for applescript::run_with_args.
boost::asio::awaitable<AutomationResult<AutomationOutput>> run_capture(halyn_core::ProcessSpec command);

// Runs one Shortcut: "run", `name_or_id` (refused when empty, not trimmed),
// "--input-path" and the input file when there is input, "--output-path"
// "-", and "--output-type" with `output_type` when given. The input file is
// written first (a name already taken draws a new suffix, at most 8 times,
// then `io` "File exists (os error 17)"); a failed write is `io`. The file
// is removed once the child was reaped, after success, failure or time-out.
boost::asio::awaitable<AutomationResult<AutomationOutput>> run(std::string name_or_id,
                                                               std::optional<std::string> input,
                                                               std::optional<std::string> output_type,
                                                               std::optional<std::chrono::nanoseconds> timeout,
                                                               SuffixSource suffix = rand_suffix);

}  // namespace halyn_automation::shortcuts
