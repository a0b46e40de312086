// Cost of the asynchronous entry convention, and what Python callbacks do to
// the runtime's timers.
//
// 1. Calls per second of a trivial asynchronous entry (release the lock,
//    block on the runtime, take the lock back) from 1 and from 8 Python
//    threads, against a plain function that keeps the lock (the floor).
// 2. How late a 1 ms timer fires on the runtime while 8 callbacks wait for
//    the interpreter lock, held meanwhile by the main thread: once with the
//    callbacks on the blocking pool (`call_python`, what engines use), once
//    with them blocking runtime workers directly (the design it replaces).
//
// Runs an embedded interpreter with the module registered from the same code
// as the extension.
#include <pybind11/embed.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

#include "entry.hpp"
#include "module_init.hpp"

namespace asio = boost::asio;
namespace py = pybind11;
using Clock = std::chrono::steady_clock;

namespace {

asio::awaitable<int> trivial_work() { co_return 1; }

}  // namespace

PYBIND11_EMBEDDED_MODULE(halyn_runtime, m) { halyn_ffi_python::initialise_module(m); }

PYBIND11_EMBEDDED_MODULE(bench_probe, m) {
  m.def("plain", [] { return 1; });
  m.def("trivial_async", [] { return halyn_ffi_python::run_async(trivial_work()); });
}

namespace {

constexpr const char* kCallRate = R"(
import threading, time, bench_probe

def calls_per_second(fn, threads, seconds=1.0):
    counts = [0] * threads
    stop = time.perf_counter() + seconds
    def loop(i):
        n = 0
        while time.perf_counter() < stop:
            for _ in range(100):
                fn()
            n += 100
        counts[i] = n
    workers = [threading.Thread(target=loop, args=(i,)) for i in range(threads)]
    start = time.perf_counter()
    for w in workers: w.start()
    for w in workers: w.join()
    return sum(counts) / (time.perf_counter() - start)
)";

// Delay beyond 1 ms of a 1 ms timer on the runtime, in microseconds. Gives
// up the interpreter lock after 200 ms: a timer that needs that cannot fire
// while this thread holds it.
double timer_lateness_us() {
  std::promise<Clock::time_point> fired;
  auto when = fired.get_future();
  asio::steady_timer timer(halyn_core::runtime().executor(), std::chrono::milliseconds(1));
  auto start = Clock::now();
  timer.async_wait([&](const boost::system::error_code&) { fired.set_value(Clock::now()); });
  if (when.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
    py::gil_scoped_release release;
    when.wait();
  }
  auto late = when.get() - start - std::chrono::milliseconds(1);
  return std::chrono::duration<double, std::micro>(late).count();
}

struct Lateness {
  double median_us;
  double worst_us;
};

// Timer lateness while `waiters` tasks wait for the interpreter lock, which
// this thread holds throughout; each waiter is started by `start_waiter`.
template <class StartWaiter>
Lateness lateness_with_gil_waiters(int waiters, StartWaiter start_waiter) {
  std::vector<double> samples;
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < waiters; ++i) start_waiter();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // let them block
    samples.push_back(timer_lateness_us());
    // Let the waiters through before the next round.
    py::gil_scoped_release release;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples.back()};
}

}  // namespace

int main() {
  py::scoped_interpreter interpreter;
  py::module_::import("halyn_runtime");
  py::dict scope;
  scope["__builtins__"] = py::module_::import("builtins");
  py::exec(kCallRate, scope);
  py::object probe = py::module_::import("bench_probe");

  std::printf("runtime workers: %zu\n", halyn_core::runtime().worker_count());
  std::printf("%-36s %14s %14s\n", "calls/s", "1 thread", "8 threads");
  for (const char* name : {"plain", "trivial_async"}) {
    double one = scope["calls_per_second"](probe.attr(name), 1).cast<double>();
    double eight = scope["calls_per_second"](probe.attr(name), 8).cast<double>();
    std::printf("%-36s %14.0f %14.0f\n", name, one, eight);
  }

  auto executor = halyn_core::runtime().executor();
  Lateness idle = lateness_with_gil_waiters(0, [] {});
  Lateness pooled = lateness_with_gil_waiters(8, [&] {
    asio::co_spawn(executor, halyn_ffi_python::call_python([] { return 0; }), asio::detached);
  });
  Lateness on_workers = lateness_with_gil_waiters(8, [&] {
    asio::co_spawn(
        executor,
        []() -> asio::awaitable<void> {
          py::gil_scoped_acquire gil;
          co_return;
        },
        asio::detached);
  });
  std::printf("\n1 ms timer lateness, main thread holding the interpreter lock (median / worst, us)\n");
  std::printf("%-36s %10.0f %10.0f\n", "no waiters", idle.median_us, idle.worst_us);
  std::printf("%-36s %10.0f %10.0f\n", "8 waiters on the blocking pool", pooled.median_us, pooled.worst_us);
  std::printf("%-36s %10.0f %10.0f\n", "8 waiters on runtime workers", on_workers.median_us, on_workers.worst_us);
  return 0;
}
