// Whole proposals through `Runtime::execute`, in microseconds per action,
// with a C++ no-op host executor:
//   (a) 1,000 independent trivial tool calls (failure behaviour "skip"), one
//       concurrent level, with the peak memory the run added;
//   (b) a 1,000-deep chain: call i declares the key "k{i}" and depends on
//       "k{i-1}", and the executor answers the declared key as its state
//       change, so every call finds the key of the one before.
// Beside them, in the same run, the floor: the no-op executor called 1,000
// times directly; and both proposals again with an executor whose every call
// waits once for the worker pool before it answers, as a call served on
// another thread (a host's Python tool) does: every action of a level is then
// suspended at once, which is what such a host pays for over the no-op.
// Each figure is the min and median wall time of several runs on a fresh
// runtime, with the median processor time of all threads beside it.
// Target: at most 10 us per action for (a) and (b).
//
// `halyn_executor_bench a [runs]` (or `b`; `wa`, `wb` with calls that wait
// once) runs only that proposal, 200 times or `runs`, without figures: a
// steady load for a profiler.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "bench_timing.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/engine/runtime.hpp"

namespace {

using halyn_core::json::Json;
using halyn_engine::executor::Runtime;
using halyn_ir::ActionStatus;

constexpr int kActions = 1000;
constexpr int kRuns = 11;
constexpr int kProfileRuns = 200;

// Answers "ok" and, as its state changes, exactly the effects the call
// declares.
class NoOpExecutor final : public halyn_engine::ToolExecutor {
 public:
  halyn_engine::ToolAnswer<Json> execute(halyn_engine::ToolInvocation) override { co_return Json("ok"); }
  halyn_engine::ToolAnswer<halyn_engine::ToolExecution> execute_classified(halyn_engine::ToolInvocation call) override {
    co_return halyn_engine::ToolExecution{Json("ok"), std::move(call.expected_effects)};
  }
};

// The no-op executor's answer, given once the call has waited for the pool.
class WaitingExecutor final : public halyn_engine::ToolExecutor {
 public:
  halyn_engine::ToolAnswer<Json> execute(halyn_engine::ToolInvocation) override {
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    co_return Json("ok");
  }
  halyn_engine::ToolAnswer<halyn_engine::ToolExecution> execute_classified(halyn_engine::ToolInvocation call) override {
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    co_return halyn_engine::ToolExecution{Json("ok"), std::move(call.expected_effects)};
  }
};

halyn_ir::Action trivial_call(std::string id) {
  halyn_ir::Action action;
  action.id = std::move(id);
  action.tool = "noop";
  action.parameters.emplace("n", Json(1));
  return action;
}

halyn_ir::ActionProposal independent_calls() {
  halyn_ir::ActionProposal proposal;
  proposal.id = "independent";
  for (int i = 0; i < kActions; ++i) {
    auto action = trivial_call(fmt::format("a{}", i));
    action.failure_behavior = halyn_ir::FailureBehavior::skip;
    proposal.actions.push_back(std::move(action));
  }
  return proposal;
}

halyn_ir::ActionProposal chain() {
  halyn_ir::ActionProposal proposal;
  proposal.id = "chain";
  for (int i = 0; i < kActions; ++i) {
    auto action = trivial_call(fmt::format("c{}", i));
    action.expected_effects.emplace(fmt::format("k{}", i), Json(i));
    if (i > 0) action.state_dependencies.push_back(fmt::format("k{}", i - 1));
    proposal.actions.push_back(std::move(action));
  }
  return proposal;
}

std::unique_ptr<Runtime> fresh_runtime(bool waiting) {
  std::shared_ptr<halyn_engine::ToolExecutor> executor;
  if (waiting) {
    executor = std::make_shared<WaitingExecutor>();
  } else {
    executor = std::make_shared<NoOpExecutor>();
  }
  auto runtime = std::make_unique<Runtime>(Runtime().with_executor(std::move(executor)));
  halyn_core::block_on(runtime->register_tool("noop"));
  return runtime;
}

using halyn_bench::reset_peak;
using halyn_bench::status_kb;

// Seconds of processor time the whole process has used, every thread's.
double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Figures {
  double min_us = 0;
  double median_us = 0;
  // Processor time, median: steadier than wall time on a busy machine.
  double cpu_us = 0;
};

// Wall and processor seconds of one run.
struct Spent {
  double wall = 0;
  double cpu = 0;
};

template <class Run>
Figures per_action(Run&& run) {
  std::vector<double> us;
  std::vector<double> cpu_us;
  for (int i = 0; i < kRuns; ++i) {
    const Spent spent = run();
    us.push_back(spent.wall * 1e6 / kActions);
    cpu_us.push_back(spent.cpu * 1e6 / kActions);
  }
  std::ranges::sort(us);
  std::ranges::sort(cpu_us);
  return {us.front(), us[us.size() / 2], cpu_us[cpu_us.size() / 2]};
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One execute of `proposal` on a fresh runtime; every action must succeed,
// or the figure would measure something else.
Spent timed_execute(const halyn_ir::ActionProposal& proposal, long* peak_kb = nullptr, bool waiting = false) {
  auto runtime = fresh_runtime(waiting);
  auto copy = proposal;
  if (peak_kb) reset_peak();
  const long before = peak_kb ? status_kb("VmRSS") : 0;
  const double cpu_before = cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  auto result = halyn_core::block_on(runtime->execute(std::move(copy)));
  const Spent spent{seconds_since(start), cpu_seconds() - cpu_before};
  if (peak_kb) *peak_kb = std::max(*peak_kb, status_kb("VmHWM") - before);
  const auto succeeded = std::ranges::count(result.results, ActionStatus::succeeded, &halyn_ir::ActionResult::status);
  if (succeeded != kActions) {
    std::fprintf(stderr, "%s: %ld of %d actions succeeded\n", proposal.id.c_str(), long(succeeded), kActions);
    std::exit(1);
  }
  return spent;
}

Spent direct_calls() {
  NoOpExecutor executor;
  halyn_engine::ToolInvocation call{"a", "noop", Json::object()};
  call.parameters["n"] = 1;
  const auto start = std::chrono::steady_clock::now();
  const double cpu_before = cpu_seconds();
  halyn_core::block_on([&]() -> boost::asio::awaitable<void> {
    for (int i = 0; i < kActions; ++i) co_await executor.execute_classified(call);
  }());
  return {seconds_since(start), cpu_seconds() - cpu_before};
}

}  // namespace

int main(int argc, char** argv) {
  const auto independent = independent_calls();
  const auto chained = chain();
  if (argc == 2 || argc == 3) {
    const std::string_view only = argv[1];
    const int runs = argc == 3 ? std::atoi(argv[2]) : kProfileRuns;
    if ((only != "a" && only != "b" && only != "wa" && only != "wb") || runs < 1) {
      std::fprintf(stderr, "usage: %s [a|b|wa|wb [runs]]\n", argv[0]);
      return 2;
    }
    const bool waits = only.front() == 'w';
    const auto& proposal = only.back() == 'a' ? independent : chained;
    for (int i = 0; i < runs; ++i) timed_execute(proposal, nullptr, waits);
    return 0;
  }
  timed_execute(independent);
  timed_execute(chained);

  long peak_kb = 0;
  const auto floor = per_action(direct_calls);
  const auto a = per_action([&] { return timed_execute(independent, &peak_kb); });
  const auto b = per_action([&] { return timed_execute(chained); });
  const auto waiting_a = per_action([&] { return timed_execute(independent, nullptr, true); });
  const auto waiting_b = per_action([&] { return timed_execute(chained, nullptr, true); });

  std::printf("%-44s %9s %9s %9s %9s\n", "us per action", "min", "median", "x floor", "cpu");
  auto row = [&](const char* name, Figures f) {
    std::printf("%-44s %9.2f %9.2f %9.0f %9.2f\n", name, f.min_us, f.median_us, f.median_us / floor.median_us,
                f.cpu_us);
  };
  row("no-op executor called directly (floor)", floor);
  row("(a) 1,000 independent calls, one level", a);
  row("(b) 1,000-deep chain", b);
  row("(a) with calls that wait once", waiting_a);
  row("(b) with calls that wait once", waiting_b);
  std::printf("peak memory added by (a): %ld KB\n", peak_kb);
  return 0;
}
