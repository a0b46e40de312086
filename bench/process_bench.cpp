// The process layer beside its floors, in one run:
// - 1,000 one-shot runs of /bin/true through the layer (blocking, and
//   awaited one after another by one coroutine) beside posix_spawn + waitpid
//   called directly (goal: within 1.2x) and beside Python's
//   `subprocess.run(["/bin/true"])` in bench/process_bench.py on the .venv
//   interpreter (HALYN_TEST_PYTHON overrides it; goal: at least 2x faster);
// - 100 MB read through a long-lived child's standard output, chunk by
//   chunk, beside `head | cat > /dev/null` (goal: within 1.5x).
// Each figure is the min and median of several rounds, the rounds of the
// runs compared taking turns so that a changing load weighs on all alike.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <functional>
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
using halyn_bench::Spread;

constexpr int kRuns = 1000;
constexpr int kRounds = 7;
constexpr std::size_t kStreamBytes = 100 * 1024 * 1024;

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

void layer_blocking() {
  auto& runner = halyn_core::default_process_runner();
  for (int i = 0; i < kRuns; ++i) fail_if(!runner.run_blocking(true_spec()), "run_blocking");
}

void layer_awaited() {
  halyn_core::block_on([]() -> asio::awaitable<void> {
    auto& runner = halyn_core::default_process_runner();
    for (int i = 0; i < kRuns; ++i) fail_if(!co_await runner.run(true_spec()), "run");
  }());
}

void direct() {
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  for (int i = 0; i < kRuns; ++i) spawn_and_wait(program, argv);
}

// The peer times its own loop, without the interpreter's start.
double python_seconds = 0;
void python() {
  std::string root = halyn_bench::source_root();
  auto printed = halyn_bench::run_peer(halyn_bench::python_interpreter(root) + " " + root +
                                       "/bench/process_bench.py " + std::to_string(kRuns) + " 1");
  fail_if(!printed, "the Python peer");
  python_seconds = nlohmann::json::parse(*printed)["seconds"][0].get<double>();
}

void streamed() {
  auto child = halyn_core::ChildProcess::start(
      halyn_core::ChildSpec{.argv = {"head", "-c", std::to_string(kStreamBytes), "/dev/zero"}});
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
  fail_if(total != kStreamBytes, "bytes lost");
}

void piped() {
  std::string line = "head -c " + std::to_string(kStreamBytes) + " /dev/zero | cat > /dev/null";
  char shell[] = "/bin/sh";
  char flag[] = "-c";
  char* argv[] = {shell, flag, line.data(), nullptr};
  spawn_and_wait(shell, argv);
}

}  // namespace bench

int main() {
  using namespace bench;
  // The peer's rounds are timed by the peer: its slot records them.
  std::vector<double> python_rounds;
  std::vector<std::function<void()>> one_shot = {direct, layer_blocking, layer_awaited, [&] {
                                                   python();
                                                   python_rounds.push_back(python_seconds);
                                                 }};
  auto one_shot_spreads = halyn_bench::interleaved_spreads(one_shot, kRounds);
  python_rounds.erase(python_rounds.begin());  // the warm-up
  Spread python_spread = halyn_bench::spread_of(python_rounds);

  std::vector<std::function<void()>> stream = {piped, streamed};
  auto stream_spreads = halyn_bench::interleaved_spreads(stream, kRounds);

  std::printf("%-52s %10s %10s %8s\n", "ms per round", "min", "median", "x floor");
  auto row = [&](const char* name, Spread f, Spread floor) {
    std::printf("%-52s %10.1f %10.1f %8.2f\n", name, f.min * 1e3, f.median * 1e3, f.median / floor.median);
  };
  const Spread& floor = one_shot_spreads[0];
  row("1,000 x /bin/true: posix_spawn + waitpid (floor)", floor, floor);
  row("1,000 x /bin/true: run_blocking", one_shot_spreads[1], floor);
  row("1,000 x /bin/true: run, awaited in turn", one_shot_spreads[2], floor);
  row("1,000 x /bin/true: Python subprocess.run", python_spread, floor);
  std::printf("Python / run_blocking: %.2fx   Python / run awaited: %.2fx (goal: >= 2x)\n",
              python_spread.median / one_shot_spreads[1].median, python_spread.median / one_shot_spreads[2].median);
  row("100 MB: head | cat > /dev/null (floor)", stream_spreads[0], stream_spreads[0]);
  row("100 MB: long-lived child's stdout, read_chunk", stream_spreads[1], stream_spreads[0]);
  std::printf("goals: one-shot within 1.2x of posix_spawn + waitpid, 100 MB within 1.5x of cat\n");
  return 0;
}
