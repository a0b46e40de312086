// The macOS tools the integration backends run, and what every child of
// theirs shares.
//
// Each tool has a fixed path. A checking build (HALYN_CHECKING_BUILD) runs
// the program that HALYN_TEST_<TOOL>_TOOL names instead, when that variable
// is set and not empty, so that tests drive the backends' real code against
// test doubles; texts still name the tool. A shipped build never reads
// those variables. The same kind of build caps every bounded child wait at
// HALYN_TEST_CHILD_DEADLINE_MS milliseconds (halyn_core::child_deadline).
//
// Where a tool would otherwise inherit the host's standard input or outputs,
// the child reads /dev/null and its outputs are captured up to
// kDroppedOutputCap each and dropped: a Python host's streams are not the
// tool's to write.
//
// Thread-safety: every function may be called from any thread; the
// environment is read at each call.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "halyn/core/process.hpp"

namespace halyn_integrations::platform {

enum class Tool { osascript, sqlite3, plutil, swiftc, codesign, swift };

// "osascript", the name texts give the tool.
std::string_view tool_name(Tool tool);
// "/usr/bin/osascript".
std::string_view tool_path(Tool tool);
// "HALYN_TEST_OSASCRIPT_TOOL".
std::string_view test_tool_variable(Tool tool);

// The program to run for `tool`: its fixed path, or in a checking build the
// double its variable names.
std::string tool_program(Tool tool);

// The capture cap of an output nobody reads.
inline constexpr std::size_t kDroppedOutputCap = 64 * 1024;

// What a child that could not run says is halyn_core::start_failure_text
// with the errno's number ("No such file or directory (os error 2)"); how a
// child ended, halyn_core::exit_status_text.

}  // namespace halyn_integrations::platform
