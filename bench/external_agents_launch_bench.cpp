// The Claude Code launch end to end, beside its floor:
// - A stand-in `claude` (a shell script that reads its input, then `cat`s a
//   100,000-line, about 10 MB stream-JSON fixture) run through
//   `invoke_claude_code` with an emitter that counts events, in lines/s,
//   beside the `cat`-fed `process_stream` of the same lines (the floor: a
//   plain read loop with no launch around it), rounds interleaved. Goal:
//   within 1.3x of the floor.
// - Peak resident growth of that launch, and of one carrying four 32 MiB
//   image attachments beside the size of the input message they make. Goal:
//   peak growth under 2x the message.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "halyn/core/base64.hpp"
#include "halyn/core/process.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/external_agents/runner.hpp"
#include "halyn/external_agents/runner/claude_code.hpp"

namespace bench {

using namespace halyn_external_agents;

constexpr int kRounds = 7;
constexpr int kLines = 100'000;
constexpr std::size_t kImageBytes = 32u << 20;

void fail_if(bool failed, const char* what) {
  if (!failed) return;
  std::fprintf(stderr, "failed: %s\n", what);
  std::exit(1);
}

std::filesystem::path write_fixture(const std::filesystem::path& dir) {
  const auto path = dir / "launch-stream.jsonl";
  std::ofstream out(path, std::ios::binary);
  out << R"({"type":"system","subtype":"init","session_id":"s-1","tools":["Read","Bash"],"model":"m"})" << '\n';
  for (int i = 1; i + 1 < kLines; ++i) {
    out << R"({"type":"assistant","session_id":"s-1","uuid":"u)" << i
        << R"(","message":{"role":"assistant","content":[{"type":"text","text":"step )" << i << R"("}]}})" << '\n';
  }
  out << R"({"type":"result","subtype":"success","is_error":false,"session_id":"s-1","result":"done","num_turns":3})"
      << '\n';
  return path;
}

std::filesystem::path write_tool(const std::filesystem::path& dir, const std::filesystem::path& output) {
  const auto path = dir / "claude";
  std::filesystem::create_directories(dir);
  std::ofstream(path) << "#!/bin/sh\ncat >/dev/null\nexec cat '" << output.string() << "'\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

std::filesystem::path write_image(const std::filesystem::path& dir, int i) {
  const auto path = dir / ("image-" + std::to_string(i) + ".png");
  std::string bytes(kImageBytes, '\0');
  std::mt19937_64 random(static_cast<unsigned>(i));
  for (std::size_t at = 0; at + 8 <= bytes.size(); at += 8) {
    const std::uint64_t word = random();
    std::memcpy(bytes.data() + at, &word, 8);
  }
  bytes.replace(0, 8, "\x89PNG\r\n\x1a\n");
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

InvokeResult floor_read(const std::filesystem::path& fixture, const EventEmitter& emitter) {
  auto started = halyn_core::ChildProcess::start({.argv = {"cat", fixture.string()}});
  fail_if(!started, "starting cat");
  halyn_core::ChildProcess child = std::move(*started);
  auto reading = [&]() -> boost::asio::awaitable<InvokeOutcome> {
    auto result = co_await process_stream(child, emitter);
    (void)co_await child.wait();
    co_return result;
  };
  auto outcome = halyn_core::block_on(reading());
  fail_if(!outcome, "reading the stream");
  return std::move(*outcome);
}

InvokeResult launch(const std::filesystem::path& tool, InvokeOptions options, const EventEmitter& emitter) {
  auto outcome = halyn_core::block_on(invoke_claude_code(tool, "task", std::move(options), emitter, nullptr));
  if (!outcome) std::fprintf(stderr, "%s\n", outcome.error().message.c_str());
  fail_if(!outcome, "launching");
  fail_if(outcome->answer != "done", "the launch's answer");
  return std::move(*outcome);
}

}  // namespace bench

int main() {
  using namespace bench;
  const std::filesystem::path dir = std::filesystem::path(HALYN_BENCH_TREES) / "launch";
  std::filesystem::create_directories(dir);
  const auto fixture = write_fixture(dir);
  const auto result_line = dir / "result.jsonl";
  std::ofstream(result_line)
      << R"({"type":"result","subtype":"success","is_error":false,"session_id":"s-1","result":"done"})" << '\n';
  const auto streaming = write_tool(dir / "streaming", fixture);
  const auto answering = write_tool(dir / "answering", result_line);

  auto count = std::make_shared<std::size_t>(0);
  EventEmitter emitter = std::make_shared<const std::function<void(StreamEvent)>>([count](StreamEvent) { ++*count; });
  std::vector<std::function<void()>> runs = {[&] { floor_read(fixture, emitter); },
                                             [&] { launch(streaming, {}, emitter); }};
  const auto spreads = halyn_bench::interleaved_spreads(runs, kRounds);
  const double lines = kLines;
  std::printf("Claude Code launch, %d stream-JSON lines (%.1f MB), counting emitter:\n", kLines,
              static_cast<double>(std::filesystem::file_size(fixture)) / 1e6);
  std::printf("  floor (cat-fed process_stream)  min %.1f ms  median %.1f ms  (%.0f lines/s at the median)\n",
              spreads[0].min * 1e3, spreads[0].median * 1e3, lines / spreads[0].median);
  std::printf("  invoke_claude_code              min %.1f ms  median %.1f ms  (%.0f lines/s at the median)\n",
              spreads[1].min * 1e3, spreads[1].median * 1e3, lines / spreads[1].median);
  std::printf("  ratio (launch / floor): min %.2fx, median %.2fx (goal <= 1.3x)\n", spreads[1].min / spreads[0].min,
              spreads[1].median / spreads[0].median);

  long before = halyn_bench::status_kb("VmRSS");
  halyn_bench::reset_peak();
  launch(streaming, {}, emitter);
  std::printf("  peak resident growth of one launch: %ld kB\n", halyn_bench::status_kb("VmHWM") - before);

  std::vector<ImageAttachment> images;
  for (int i = 0; i < 4; ++i) images.push_back({.path = write_image(dir, i)});
  const std::size_t message = build_user_message("task", images).text.size();
  before = halyn_bench::status_kb("VmRSS");
  halyn_bench::reset_peak();
  InvokeResult with_images = launch(answering, {.attachments = images}, nullptr);
  const long growth = halyn_bench::status_kb("VmHWM") - before;
  fail_if(with_images.dropped_attachments != 0, "the images were taken");
  std::printf("four 32 MiB images: input message %.1f MB, peak resident growth %.1f MB, ratio %.2fx (goal < 2x)\n",
              static_cast<double>(message) / 1e6, static_cast<double>(growth) / 1e3,
              static_cast<double>(growth) * 1e3 / static_cast<double>(message));
  for (int i = 0; i < 4; ++i) std::filesystem::remove(images[static_cast<std::size_t>(i)].path);
  return 0;
}
