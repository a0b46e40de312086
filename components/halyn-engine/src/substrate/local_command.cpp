// The command slot of LocalSubstrate: `sh -c` through the process layer, with
// standard input empty, both outputs collected in full and an optional
// time-out that stops the command's group.
#include <charconv>
#include <chrono>
#include <cmath>
#include <string>
#include <system_error>
#include <utility>

#include "halyn/core/process.hpp"
#include "halyn/core/text.hpp"
#include "halyn/engine/substrate.hpp"

namespace halyn_engine::substrate {
namespace {

// Bounds longer than this are no bound at all (and would overflow the timer).
constexpr double kLongestBoundSecs = 1e9;

std::optional<std::chrono::nanoseconds> bound_of(std::optional<double> timeout_secs) {
  if (!timeout_secs || !(*timeout_secs > 0) || !(*timeout_secs <= kLongestBoundSecs)) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(*timeout_secs));
}

}  // namespace

std::string shortest_decimal(double seconds) {
  char buffer[400];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
  if (error != std::errc()) return std::to_string(seconds);
  return std::string(buffer, end);
}

SubstrateAnswer<CommandOutput> LocalSubstrate::run_command(std::string command, std::optional<double> timeout_secs) {
  halyn_core::ProcessSpec spec = halyn_core::ProcessSpec::shell(std::move(command));
  spec.timeout = bound_of(timeout_secs);
  auto ran = co_await halyn_core::default_process_runner().run(std::move(spec));
  if (!ran) {
    if (ran.error().kind == halyn_core::ProcessErrc::timed_out) {
      co_return halyn_core::fail(SubstrateErrc::timed_out, shortest_decimal(*timeout_secs));
    }
    co_return halyn_core::fail(SubstrateErrc::run_command, ran.error().message);
  }
  const halyn_core::ExitStatus& status = ran->status;
  co_return CommandOutput{halyn_core::to_utf8_lossy(ran->standard_output.bytes),
                          halyn_core::to_utf8_lossy(ran->standard_error.bytes), status.exited() ? status.code : -1};
}

}  // namespace halyn_engine::substrate
