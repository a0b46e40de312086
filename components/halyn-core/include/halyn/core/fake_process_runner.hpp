// A process runner for tests: it starts nothing, records what every run was
// asked for and answers as scripted, so that code which runs programs can be
// tested without them.
//
// Answers are queued by `script` and given out in order, one per run; once
// the queue is empty a run exits 0 with empty outputs. A scripted delay is
// waited for as a real run would take it: the coroutine sleeps on the
// runner's clock (a test's manual clock observes the wait instead), the
// blocking form on its thread. A delay beyond the ProcessSpec's time-out makes the
// run fail with `timed_out` once the time-out passed; a coroutine cancelled
// during its delay fails with `abandoned`. Its caps cut
// the scripted outputs as they would cut real ones, and a ProcessSpec the real
// runner refuses is refused alike.
//
// Thread-safety: every member may be called from any thread at once.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "halyn/core/clock.hpp"
#include "halyn/core/process.hpp"

namespace halyn_core {

struct ScriptedRun {
  ExitStatus status;
  std::string standard_output;
  std::string standard_error;
  // How long the run takes.
  std::chrono::nanoseconds delay{0};
  // Fails the run with this error instead, after the delay.
  std::optional<ProcessError> error;
};

// What one run was asked for.
struct SeenRun {
  std::vector<std::string> argv;
  std::optional<std::filesystem::path> program;
  // The environment the child would have started with.
  std::map<std::string, std::string> environment;
  std::optional<std::filesystem::path> working_directory;
  ProcessInput input;
};

class FakeProcessRunner final : public ProcessRunner {
 public:
  // `clock` must outlive the runner.
  explicit FakeProcessRunner(MonotonicClock& clock = steady_clock_source()) : clock_(&clock) {}

  void script(ScriptedRun answer);
  // Every run so far, in the order they started.
  std::vector<SeenRun> seen() const;

  boost::asio::awaitable<ProcessResult> run(ProcessSpec spec) override;
  ProcessResult run_blocking(ProcessSpec spec) override;

 private:
  // Records the run and takes its answer; fails for a refused ProcessSpec.
  Result<ScriptedRun, ProcessError> begin(const ProcessSpec& spec);

  MonotonicClock* clock_;
  mutable std::mutex mutex_;
  std::deque<ScriptedRun> script_;
  std::vector<SeenRun> seen_;
};

}  // namespace halyn_core
