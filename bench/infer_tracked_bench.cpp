// HalynRuntime.infer_tracked with 5 MB of messages (five user turns, each
// with a 1 MiB base64 image block), against the echo daemon in this process
// answering each request with its size at once: time per call and peak RSS
// growth per call, beside Python's json.loads and sorted json.dumps of the
// same request in the same run (the floor: a Python client that builds and
// writes the request, and does nothing else). Goals: the call within 2x of
// the floor (medians), and peak RSS growth under 4x the payload.
//
// The call is what the binding runs: its own copy of the messages text, the
// reading of that text (which frees it), the body on the calling thread, the
// result written.
// The Python peer runs under HALYN_TEST_PYTHON, else .venv/bin/python.
//
//   halyn_infer_tracked_bench [rounds]
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_peer.hpp"
#include "bench_timing.hpp"
#include "echo_daemon.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/daemon_client/daemon_client.hpp"
#include "halyn/ffi_common/runtime_calls.hpp"

namespace {

namespace bridge = halyn_ffi_common;
namespace json = halyn_core::json;
using Json = json::Json;

constexpr int kImages = 5;
constexpr std::size_t kImageBytes = 1024 * 1024;
constexpr const char* kPrompt = "What changed between these screenshots?";

// Base64 text of `size` characters from a fixed pseudo-random stream: no
// two blocks alike, nothing a reader could skip.
std::string base64_block(std::size_t size, std::uint64_t seed) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text(size, '=');
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
  for (std::size_t i = 0; i + 2 < size; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    text[i] = kAlphabet[(state >> 58) & 63];
  }
  return text;
}

std::string messages_text() {
  Json messages = Json::array();
  for (int i = 0; i < kImages; ++i) {
    messages.push_back({{"role", "user"},
                        {"content", Json::array({Json{{"type", "text"}, {"text", fmt::format("Screenshot {}:", i)}},
                                                 Json{{"type", "image_base64"},
                                                      {"data", base64_block(kImageBytes, static_cast<std::uint64_t>(i))},
                                                      {"media_type", "image/png"}}})}});
  }
  return json::write(messages);
}

// The kB figure of `field` in /proc/self/status.
long status_kb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.starts_with(prefix)) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

// Resets the peak RSS to the current RSS; false where the kernel cannot.
bool reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

struct Floor {
  halyn_bench::Spread seconds;
};

std::optional<Floor> python_floor(const std::string& request_path, int rounds) {
  const std::string root = halyn_bench::source_root();
  auto output = halyn_bench::run_peer(fmt::format("'{}' '{}/bench/infer_tracked_bench.py' '{}' {}",
                                                  halyn_bench::python_interpreter(root), root, request_path, rounds));
  if (!output) return std::nullopt;
  return Floor{halyn_bench::spread_of(Json::parse(*output)["seconds"].get<std::vector<double>>())};
}

const char* verdict(bool met) { return met ? "met" : "NOT met"; }

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  EchoDaemon daemon(EchoAnswer::receipt);
  auto client = halyn_daemon_client::DaemonClient::build({.url = daemon.url()});
  if (!halyn_core::block_on(client->connect())) {
    std::fprintf(stderr, "connect failed\n");
    return 1;
  }

  const std::string messages = messages_text();
  std::size_t sent_bytes = 0;
  auto call = [&] {
    // The binding's own copy of the str, freed once read.
    std::optional<std::string> argument = messages;
    bridge::InferTrackedArgs args{
        .prompt = kPrompt,
        .messages = bridge::read_optional_json_argument(argument, bridge::CallErrc::invalid_messages_json)};
    argument.reset();
    auto result = halyn_core::block_on(halyn_core::on_calling_thread(bridge::infer_tracked(client, std::move(args))));
    if (!result) {
      std::fprintf(stderr, "infer_tracked failed: %s\n", result.error().message.c_str());
      std::exit(1);
    }
    const std::string text = json::write(*result);
    sent_bytes = result->at("bytes").get<std::size_t>();
  };

  std::vector<std::function<void()>> runs{call};
  const halyn_bench::Spread timing = halyn_bench::interleaved_spreads(runs, rounds).front();

  // Peak RSS growth of one call over what the process held before it, with
  // the memory freed by earlier calls handed back first, so that the peak is
  // the call's own.
  std::vector<double> growth;
  for (int i = 0; i < rounds && reset_peak(); ++i) {
    ::malloc_trim(0);
    reset_peak();
    const long before = status_kb("VmRSS");
    call();
    growth.push_back(static_cast<double>(status_kb("VmHWM") - before) * 1024);
  }

  // The request exactly as the client sent it, for the floor.
  const std::string request_path = fmt::format("/tmp/halyn_infer_tracked_bench_{}.json", ::getpid());
  {
    Json request = {{"prompt", kPrompt},
                    {"model", nullptr},
                    {"params", {{"max_tokens", 4096}, {"tool_choice", nullptr}, {"parallel_tool_calls", nullptr}}},
                    {"context", nullptr},
                    {"tools", nullptr},
                    {"messages", *json::parse(messages)},
                    {"images", nullptr},
                    {"intent", nullptr}};
    std::ofstream(request_path) << json::write(request);
  }
  const std::optional<Floor> floor = python_floor(request_path, rounds);
  std::remove(request_path.c_str());

  const double payload = static_cast<double>(messages.size());
  fmt::print("infer_tracked with {} image blocks: messages {:.2f} MB, request frame {:.2f} MB, {} rounds\n", kImages,
             payload / 1e6, static_cast<double>(sent_bytes) / 1e6, rounds);
  fmt::print("  call: min {:.2f} ms, median {:.2f} ms\n", timing.min * 1e3, timing.median * 1e3);
  if (floor) {
    fmt::print("  Python json.loads + sorted json.dumps of the request: min {:.2f} ms, median {:.2f} ms\n",
               floor->seconds.min * 1e3, floor->seconds.median * 1e3);
    const double ratio = timing.median / floor->seconds.median;
    fmt::print("  call / floor: min {:.2f}, median {:.2f} (target <= 2: {})\n", timing.min / floor->seconds.min,
               ratio, verdict(ratio <= 2));
  } else {
    fmt::print("  Python floor: skipped\n");
  }
  if (growth.empty()) {
    fmt::print("  peak RSS growth: not measured (the kernel cannot reset the peak)\n");
  } else {
    const halyn_bench::Spread rss = halyn_bench::spread_of(growth);
    fmt::print("  peak RSS growth per call: min {:.2f} MB ({:.2f}x the messages), median {:.2f} MB ({:.2f}x) "
               "(target < 4x: {})\n",
               rss.min / 1e6, rss.min / payload, rss.median / 1e6, rss.median / payload,
               verdict(rss.median < 4 * payload));
  }
  return 0;
}
