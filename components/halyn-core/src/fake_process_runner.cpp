#include "halyn/core/fake_process_runner.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "process_spawn.hpp"

namespace halyn_core {
namespace fake_process_runner_impl {

CapturedOutput capped(std::string bytes, std::size_t cap, ProcessSpec::CapKeeps keeps) {
  CapturedOutput output;
  output.cut = bytes.size() > cap;
  if (output.cut && keeps == ProcessSpec::CapKeeps::last) {
    bytes.erase(0, bytes.size() - cap);
  } else if (output.cut) {
    bytes.resize(cap);
  }
  output.bytes = std::move(bytes);
  return output;
}

// How long the run waits: the scripted delay, or the time-out when that is
// shorter.
std::chrono::nanoseconds waited(const ProcessSpec& spec, const ScriptedRun& answer) {
  if (spec.timeout && *spec.timeout < answer.delay) return std::max(*spec.timeout, std::chrono::nanoseconds(0));
  return answer.delay;
}

ProcessResult answer_of(const ProcessSpec& spec, ScriptedRun answer) {
  if (spec.timeout && *spec.timeout < answer.delay) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*spec.timeout).count();
    return fail(ProcessErrc::timed_out, spec.argv[0], ms);
  }
  if (answer.error) return std::unexpected(std::move(*answer.error));
  return ProcessOutput{.status = answer.status,
                       .standard_output = capped(std::move(answer.standard_output), spec.stdout_cap, spec.cap_keeps),
                       .standard_error = capped(std::move(answer.standard_error), spec.stderr_cap, spec.cap_keeps),
                       .elapsed = answer.delay};
}

}  // namespace fake_process_runner_impl

void FakeProcessRunner::script(ScriptedRun answer) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(answer));
}

std::vector<SeenRun> FakeProcessRunner::seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

Result<ScriptedRun, ProcessError> FakeProcessRunner::begin(const ProcessSpec& spec) {
  HALYN_TRY(process_detail::check_command(spec.argv, spec.program, spec.environment));
  SeenRun seen{.argv = spec.argv,
               .program = spec.program,
               .environment = child_environment(spec.environment),
               .working_directory = spec.working_directory,
               .input = spec.input};
  std::lock_guard lock(mutex_);
  seen_.push_back(std::move(seen));
  if (script_.empty()) return ScriptedRun{};
  ScriptedRun answer = std::move(script_.front());
  script_.pop_front();
  return answer;
}

boost::asio::awaitable<ProcessResult> FakeProcessRunner::run(ProcessSpec spec) {
  HALYN_CO_ASSIGN_OR_RETURN(ScriptedRun answer, begin(spec));
  auto delay = fake_process_runner_impl::waited(spec, answer);
  if (delay > std::chrono::nanoseconds(0)) {
    bool aborted = false;
    try {
      co_await clock_->sleep_for(delay);
    } catch (const boost::system::system_error& e) {
      if (e.code() != boost::asio::error::operation_aborted) throw;
      aborted = true;
    }
    auto state = co_await boost::asio::this_coro::cancellation_state;
    if (aborted || state.cancelled() != boost::asio::cancellation_type::none) {
      co_return fail(ProcessErrc::abandoned, spec.argv[0]);
    }
  }
  co_return fake_process_runner_impl::answer_of(spec, std::move(answer));
}

ProcessResult FakeProcessRunner::run_blocking(ProcessSpec spec) {
  HALYN_ASSIGN_OR_RETURN(ScriptedRun answer, begin(spec));
  auto delay = fake_process_runner_impl::waited(spec, answer);
  if (delay > std::chrono::nanoseconds(0)) sleep_blocking(*clock_, delay);
  return fake_process_runner_impl::answer_of(spec, std::move(answer));
}

}  // namespace halyn_core
