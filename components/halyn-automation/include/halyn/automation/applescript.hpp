// Runs an AppleScript or JavaScript for Automation source through
// /usr/bin/osascript.
//
// The command is "/usr/bin/osascript", "-l", the language, "-", then every
// argument unchanged; the source travels on the child's standard input and
// is never part of a command line. The run goes through the process layer:
// a time-out, or a caller that stops waiting, stops and reaps the child's
// whole group. A checking build runs the program HALYN_TEST_OSASCRIPT_TOOL
// names in place of the tool (texts still say "osascript").
//
// Thread-safety: any number of runs at once; they share nothing.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/automation/automation_error.hpp"

namespace halyn_automation::applescript {

enum class ScriptLanguage { apple_script, java_script };

// "AppleScript", "JavaScript": the texts osascript's -l takes.
std::string_view language_name(ScriptLanguage language);

// Refuses an empty source (before anything else), then any run inside the
// App Sandbox, starting nothing. A time-out that passes fails the run with
// subprocess_failed: empty standard output, no exit code and standard error
// "osascript timed out after {duration}" (counted from the child's start).
// A start failure is `spawn` "osascript: {system text}"; a failed write of
// the source or wait is `io`. Exit status 0 is the output (exit code 0);
// any other end is subprocess_failed with both outputs.
boost::asio::awaitable<AutomationResult<AutomationOutput>> run_with_args(
    std::string source, ScriptLanguage language, std::vector<std::string> args,
    std::optional<std::chrono::nanoseconds> timeout);

}  // namespace halyn_automation::applescript
