// The process layer beside its floors, in one run:
// - 1,000 one-shot runs of /bin/true through the layer (blocking, and
//   awaited one after another by one coroutine) beside posix_spawn + waitpid
//   called directly (goal: within 1.2x) and beside Python's
//   `subprocess.run(["/bin/true"])` in bench/process_bench.py on the .venv
//   interpreter (HALYN_TEST_PYTHON overrides it; goal: at least 2x faster);
// - 100 MB read through a long-lived child's standard output, chunk by
//   chunk, beside `head | cat > /dev/null` (goal: within 1.5x).
// Each figure is the min and median of several rounds.
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_peer.hpp"
#include "bench_timing.hpp"
#include "halyn/core/process.hpp"
#include "halyn/core/runtime.hpp"

extern char** environ;

namespace bench {

namespace asio = boost::asio;

constexpr int kRuns = 1000;
constexpr int kRounds = 5;
constexpr const char* kStreamBytes = "104857600";

using Figures = halyn_bench::Spread;

template <class F>
Figures rounds(F&& round) {
  return halyn_bench::time_spread(std::forward<F>(round), kRounds);
}

void fail_if(bool failed, const char* what) {
  if (!failed) return;
  std::fprintf(stderr, "failed: %s\n", what);
  std::exit(1);
}

void spawn_and_wait(const char* program, char* const argv[]) {
  pid_t pid = -1;
  fail_if(::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0, "posix_spawn");
  int status = 0;
  fail_if(::waitpid(pid, &status, 0) != pid || status != 0, "waitpid");
}

halyn_core::ProcessSpec true_spec() { return halyn_core::ProcessSpec{.argv = {"/bin/true"}}; }

}  // namespace bench

int main() {
  using namespace bench;
  auto& runner = halyn_core::default_process_runner();

  Figures layer_blocking = rounds([&] {
    for (int i = 0; i < kRuns; ++i) fail_if(!runner.run_blocking(true_spec()), "run_blocking");
  });
  Figures layer_awaited = rounds([&] {
    halyn_core::block_on([&]() -> asio::awaitable<void> {
      for (int i = 0; i < kRuns; ++i) fail_if(!co_await runner.run(true_spec()), "run");
    }());
  });
  Figures direct = rounds([&] {
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    for (int i = 0; i < kRuns; ++i) spawn_and_wait(program, argv);
  });

  std::optional<Figures> python;
  std::string root = halyn_bench::source_root();
  if (auto printed = halyn_bench::run_peer(halyn_bench::python_interpreter(root) + " " + root +
                                           "/bench/process_bench.py " + std::to_string(kRuns) + " " +
                                           std::to_string(kRounds))) {
    python = halyn_bench::spread_of(nlohmann::json::parse(*printed)["seconds"].get<std::vector<double>>());
  }

  Figures streamed = rounds([&] {
    auto child = halyn_core::ChildProcess::start(
        halyn_core::ChildSpec{.argv = {"head", "-c", kStreamBytes, "/dev/zero"}});
    fail_if(!child, "ChildProcess::start");
    std::size_t total = halyn_core::block_on([&]() -> asio::awaitable<std::size_t> {
      std::size_t bytes = 0;
      while (true) {
        auto chunk = co_await child->read_chunk(halyn_core::OutputStream::standard_output);
        fail_if(!chunk, "read_chunk");
        if (!*chunk) break;
        bytes += (*chunk)->size();
      }
      fail_if(!(co_await child->wait()), "wait");
      co_return bytes;
    }());
    fail_if(total != std::stoull(kStreamBytes), "bytes lost");
  });
  Figures piped = rounds([&] {
    std::string line = std::string("head -c ") + kStreamBytes + " /dev/zero | cat > /dev/null";
    char shell[] = "/bin/sh";
    char flag[] = "-c";
    char* argv[] = {shell, flag, line.data(), nullptr};
    spawn_and_wait(shell, argv);
  });

  auto ms = [](Figures f) { return std::pair{f.min * 1e3, f.median * 1e3}; };
  std::printf("%-52s %10s %10s %8s\n", "ms per round", "min", "median", "ratio");
  auto row = [&](const char* name, Figures f, Figures floor) {
    auto [min, median] = ms(f);
    std::printf("%-52s %10.1f %10.1f %8.2f\n", name, min, median, f.median / floor.median);
  };
  row("1,000 x /bin/true: posix_spawn + waitpid (floor)", direct, direct);
  row("1,000 x /bin/true: run_blocking", layer_blocking, direct);
  row("1,000 x /bin/true: run, awaited in turn", layer_awaited, direct);
  if (python) {
    row("1,000 x /bin/true: Python subprocess.run", *python, direct);
    std::printf("Python / run_blocking: %.2fx   Python / run awaited: %.2fx (goal: >= 2x)\n",
                python->median / layer_blocking.median, python->median / layer_awaited.median);
  }
  row("100 MB: head | cat > /dev/null (floor)", piped, piped);
  row("100 MB: long-lived child's stdout, read_chunk", streamed, piped);
  std::printf("goals: one-shot within 1.2x of posix_spawn + waitpid, 100 MB within 1.5x of cat\n");
  return 0;
}
