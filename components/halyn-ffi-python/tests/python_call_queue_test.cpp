// Many calls into Python at once through one queue.
#include "machinery/python_call_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/strand.hpp>
#include <pybind11/stl.h>

#include "python_fixture.hpp"

namespace asio = boost::asio;
namespace py = pybind11;
using halyn_ffi_python::PythonCallQueue;
using halyn_ffi_python::run_async;

namespace {

constexpr std::size_t kCalls = 500;

// `calls` calls of fn(i) started at once, each on a task of its own; answers
// each call's value in call order.
asio::awaitable<std::vector<std::size_t>> call_all(PythonCallQueue& queue, py::handle fn,
                                                   std::size_t calls = kCalls) {
  auto executor = co_await asio::this_coro::executor;
  using Done = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  auto done = std::make_shared<Done>(executor, calls);
  auto values = std::make_shared<std::vector<std::size_t>>(calls);
  for (std::size_t i = 0; i < calls; ++i) {
    asio::co_spawn(
        executor,
        [&queue, fn, i, values, done]() -> asio::awaitable<void> {
          auto call = [fn, i] { return fn(i).cast<std::size_t>(); };
          (*values)[i] = co_await queue.call(std::move(call));
          done->try_send(boost::system::error_code{});
        },
        asio::detached);
  }
  for (std::size_t i = 0; i < calls; ++i) co_await done->async_receive(asio::use_awaitable);
  co_return *values;
}

}  // namespace

TEST(PythonCallQueue, ServesConcurrentCallsFromOneThreadAtATime) {
  // Counted once the calls are through: a thread started for them idles in
  // the blocking pool for seconds before it ends. The calls themselves do no
  // I/O, which gives the interpreter lock back and may rightly be served side
  // by side when it takes long.
  py::dict scope = run_python(R"(
def record(i):
    return i * 2
)");
  PythonCallQueue queue;
  std::size_t before = thread_count();
  auto values = run_async(call_all(queue, scope["record"]));
  ASSERT_EQ(values.size(), kCalls);
  for (std::size_t i = 0; i < kCalls; ++i) EXPECT_EQ(values[i], 2 * i);
  // The runtime may start its workers on first use; each call a thread of
  // its own would add hundreds.
  EXPECT_LE(thread_count(), before + 8);
}

struct QueueBoundCase {
  std::size_t max_in_flight;
  std::size_t calls;
};

class PythonCallQueueBound : public testing::TestWithParam<QueueBoundCase> {};

TEST_P(PythonCallQueueBound, CallsThatWaitForEachOtherRunSideBySideUpToTheBound) {
  // Each call waits on a barrier of as many parties as the queue may serve at
  // once: the calls pass it in groups only if that many run side by side,
  // and never more are inside at once; the calls beyond wait their turn.
  const auto& [max_in_flight, calls] = GetParam();
  py::dict scope = run_python("PARTIES = " + std::to_string(max_in_flight) + R"(
import threading
guard = threading.Lock()
inside = peak = 0
barrier = threading.Barrier(PARTIES, timeout=60)
def meet(i):
    global inside, peak
    with guard:
        inside += 1
        peak = max(peak, inside)
    try:
        barrier.wait()
        passed = 1
    except threading.BrokenBarrierError:
        passed = 0
    with guard:
        inside -= 1
    return passed
)");
  PythonCallQueue queue({.max_in_flight = max_in_flight});
  auto passed = run_async(call_all(queue, scope["meet"], calls));
  EXPECT_EQ(passed, std::vector<std::size_t>(calls, 1));
  EXPECT_EQ(scope["peak"].cast<std::size_t>(), max_in_flight);
}

INSTANTIATE_TEST_SUITE_P(Bounds, PythonCallQueueBound,
                         testing::Values(QueueBoundCase{2, 6}, QueueBoundCase{4, 8}, QueueBoundCase{16, 16}),
                         [](const testing::TestParamInfo<QueueBoundCase>& info) {
                           return "bound" + std::to_string(info.param.max_in_flight) + "_calls" +
                                  std::to_string(info.param.calls);
                         });

TEST(PythonCallQueue, CallsQueuedByAWorkerWaitForItsHandlerToEnd) {
  // The calls a worker queues while it starts its callers are served once it
  // is through with them, all in one batch: none is served meanwhile, however
  // long the worker takes.
  py::dict scope = run_python(R"(
served = []
def record(i):
    served.append(i)
    return i
)");
  PythonCallQueue queue;
  py::handle record = scope["record"];
  auto start_then_linger = [&]() -> asio::awaitable<std::size_t> {
    auto executor = co_await asio::this_coro::executor;
    using Done = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
    auto done = std::make_shared<Done>(executor, 3);
    for (std::size_t i = 0; i < 3; ++i) {
      asio::co_spawn(
          executor,
          [&queue, record, i, done]() -> asio::awaitable<void> {
            auto call = [record, i] { return record(i).cast<std::size_t>(); };
            co_await queue.call(std::move(call));
            done->try_send(boost::system::error_code{});
          },
          asio::detached);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::size_t served_meanwhile = 0;
    {
      py::gil_scoped_acquire lock;
      served_meanwhile = py::len(scope["served"]);
    }
    for (std::size_t i = 0; i < 3; ++i) co_await done->async_receive(asio::use_awaitable);
    co_return served_meanwhile;
  };
  EXPECT_EQ(run_async(start_then_linger()), 0u);
  EXPECT_EQ(scope["served"].cast<std::vector<std::size_t>>(), (std::vector<std::size_t>{0, 1, 2}));
}

TEST(PythonCallQueue, AThreadServingCallsKeepsItsPythonThreadState) {
  // Thread-local Python data lives in the thread state: it survives from one
  // call to the next exactly when the serving thread keeps its state.
  py::dict scope = run_python(R"(
import threading
local = threading.local()
first_calls = 0
threads = set()
def record(i):
    global first_calls
    threads.add(threading.get_ident())
    if not hasattr(local, "seen"):
        local.seen = True
        first_calls += 1
    return i
)");
  PythonCallQueue queue;
  run_async(call_all(queue, scope["record"]));
  // The serving thread may change when the queue runs dry, but each thread
  // starts with a fresh state only once.
  EXPECT_EQ(scope["first_calls"].cast<std::size_t>(), py::len(scope["threads"]));
  EXPECT_LT(py::len(scope["threads"]), kCalls);
}

TEST(PythonCallQueue, HandsAnExceptionToItsCaller) {
  PythonCallQueue queue;
  auto failing = [&queue]() -> asio::awaitable<std::string> {
    try {
      co_await queue.call([]() -> int { throw std::runtime_error("no answer"); });
    } catch (const std::runtime_error& e) {
      co_return e.what();
    }
    co_return "";
  };
  EXPECT_EQ(run_async(failing()), "no answer");
  // The queue still serves after a failed call.
  EXPECT_EQ(run_async(queue.call([] { return 7; })), 7);
}

TEST(PythonCallQueue, ACallerCallingInTurnResumesOnTheThreadThatServedIt) {
  // Nothing else queued: the serving thread continues the caller, which
  // queues its next call there, instead of handing it to a worker.
  PythonCallQueue queue;
  auto in_turn = [&queue]() -> asio::awaitable<std::size_t> {
    std::size_t resumed_there = 0;
    for (std::size_t i = 0; i < 50; ++i) {
      auto served_on = co_await queue.call([] { return std::this_thread::get_id(); });
      if (served_on == std::this_thread::get_id()) ++resumed_there;
    }
    co_return resumed_there;
  };
  EXPECT_EQ(run_async(in_turn()), 50u);
}

TEST(PythonCallQueue, ACallerOnAStrandResumesInsideIt) {
  PythonCallQueue queue;
  auto strand = asio::make_strand(halyn_core::runtime().executor());
  auto in_turn = [&queue, strand]() -> asio::awaitable<std::size_t> {
    std::size_t inside = 0;
    for (std::size_t i = 0; i < 50; ++i) {
      co_await queue.call([] { return 0; });
      if (strand.running_in_this_thread()) ++inside;
    }
    co_return inside;
  };
  auto on_strand = [&]() -> asio::awaitable<std::size_t> {
    co_return co_await asio::co_spawn(strand, in_turn(), asio::use_awaitable);
  };
  EXPECT_EQ(run_async(on_strand()), 50u);
}
