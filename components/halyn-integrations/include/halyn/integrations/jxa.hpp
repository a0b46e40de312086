// The JavaScript-for-Automation runner shared by the app backends (Mail,
// Messages, Notes, Reminders, Photos): an embedded script run by
// /usr/bin/osascript -l JavaScript -, its reply read from standard output.
//
// The script travels on the child's standard input; the arguments follow
// "-" unchanged. The caller's time-out bounds the whole run, the write of
// the script included: a child that does not read its script, or a
// grandchild that holds the pipes, cannot hold the caller past it, and at
// the deadline the child's group is stopped and reaped (the Python caller
// may hold the interpreter lock). Every failure is the backend kind of
// IntegrationError. A checking build runs the double HALYN_TEST_OSASCRIPT_TOOL
// names.
//
// Thread-safety: blocking; any thread, any number of runs at once.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/json_codec.hpp"
#include "halyn/integrations/integration_error.hpp"

namespace halyn_integrations::jxa {

// The time-out every backend passes.
inline constexpr std::chrono::seconds kTimeout{15};

// Standard output unchanged. Texts: "osascript: {}" (it cannot start),
// "osascript stdin: {}", "osascript wait: {}", "osascript output: {}",
// "osascript did not respond within {whole seconds}s — the target app may
// not be running, or automation permission may not be granted (check
// `halyn permissions status automation`)", "osascript failed: {trimmed
// stderr}".
IntegrationResult<std::string> run_raw(std::string_view script, std::vector<std::string> args,
                                       std::chrono::milliseconds timeout);

// The whole reply read as one T: "osascript returned output that is not the
// expected JSON: {reader's message}".
template <class T>
IntegrationResult<T> run(std::string_view script, std::vector<std::string> args, std::chrono::milliseconds timeout) {
  HALYN_ASSIGN_OR_RETURN(std::string output, run_raw(script, std::move(args), timeout));
  auto reply = halyn_core::json::read<T>(output);
  if (!reply) {
    return halyn_core::fail(IntegrationErrc::backend,
                            "osascript returned output that is not the expected JSON: " + reply.error().message);
  }
  return std::move(*reply);
}

}  // namespace halyn_integrations::jxa
