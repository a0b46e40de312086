// The maker's managed inference reply, from a whole Responses event-stream
// body to a finished reply: `parse_ostrel_responses_sse` and the stream
// accumulator over a 20 MB body of 50,000 events (text deltas, function
// calls with argument deltas, ignored progress events, the completion), in
// MB/s, beside a Python standard-library splitter with json.loads over the
// same body (bench/remote_sse_bench.py) in the same run.
//
// Both sides read the same file and must fold the same reply (text length,
// byte sum and tool-call count). Goal: at least 5x the peer's MB/s. Every
// figure is the min and the median of the rounds.
//
//   halyn_remote_sse_bench [rounds]
//
// The peer runs with HALYN_TEST_PYTHON, else the .venv interpreter.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "bench_peer.hpp"
#include "bench_timing.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/inference/remote/ostrel.hpp"
#include "halyn/inference/stream/accumulator.hpp"

namespace {

using halyn_core::json::Json;
using halyn_inference::stream::AccumulatedReplyWithItems;

constexpr int kEvents = 50'000;
constexpr int kDefaultRounds = 7;
// Every this many events a function call of this many argument deltas
// begins, and a progress event that the reader skips goes in.
constexpr int kCallEvery = 500;
constexpr int kArgumentDeltas = 20;
constexpr int kProgressEvery = 50;

void event(std::string& out, std::string_view name, const std::string& data) {
  out += "event: ";
  out += name;
  out += "\ndata: ";
  out += data;
  out += "\n\n";
}

// About 400 bytes an event, as a long answer with tool calls streams them.
std::string body_of(int events) {
  std::string out;
  out.reserve(static_cast<std::size_t>(events) * 420);
  int sequence = 0;
  int output_index = 0;
  // Deltas are cut from it by bytes, so it stays ASCII.
  const std::string words =
      "the quick brown fox jumps over the lazy dog while the model keeps talking about streams, "
      "events and their parsers; a naive splitter copies every line, and \"quotes\" need escapes. "
      "the quick brown fox jumps over the lazy dog while the model keeps talking about streams. ";
  while (sequence < events - 1) {
    if (sequence % kCallEvery == kCallEvery - 1 && sequence + kArgumentDeltas + 3 < events - 1) {
      ++output_index;
      const int item = sequence++;
      event(out, "response.output_item.added",
            fmt::format(R"({{"type":"response.output_item.added","sequence_number":{},"output_index":{},)"
                        R"("item":{{"type":"function_call","id":"fc_{}","call_id":"call_{:08}","name":"lookup_{}",)"
                        R"("arguments":"","status":"in_progress"}}}})",
                        item, output_index, item, item, output_index % 7));
      std::string arguments;
      for (int k = 0; k < kArgumentDeltas; ++k) {
        const std::string piece = k == 0 ? R"({\"query\":\")" : k == kArgumentDeltas - 1 ? R"(end\"})" : "term ";
        arguments += k == 0 ? R"({"query":")" : k == kArgumentDeltas - 1 ? R"(end"})" : "term ";
        event(out, "response.function_call_arguments.delta",
              fmt::format(R"({{"type":"response.function_call_arguments.delta","sequence_number":{},)"
                          R"("item_id":"fc_{}","output_index":{},"delta":"{}","obfuscation":"{}"}})",
                          sequence++, item, output_index, piece, std::string(180, 'x')));
      }
      event(out, "response.function_call_arguments.done",
            fmt::format(R"({{"type":"response.function_call_arguments.done","sequence_number":{},)"
                        R"("item_id":"fc_{}","output_index":{},"arguments":{}}})",
                        sequence++, item, output_index, halyn_core::json::write(Json(arguments))));
      continue;
    }
    if (sequence % kProgressEvery == 0) {
      event(out, "response.in_progress",
            fmt::format(R"({{"type":"response.in_progress","sequence_number":{},"response":{{"id":"resp_bench",)"
                        R"("status":"in_progress","model":"ostrel-large","output":[],"padding":"{}"}}}})",
                        sequence++, std::string(200, 'p')));
      continue;
    }
    const int n = sequence++;
    const std::string delta = words.substr(static_cast<std::size_t>(n % 40), static_cast<std::size_t>(120 + n % 80));
    event(out, "response.output_text.delta",
          fmt::format(R"({{"type":"response.output_text.delta","sequence_number":{},"item_id":"msg_0123456789abcdef",)"
                      R"("output_index":0,"content_index":0,"delta":{},"logprobs":[],"obfuscation":"{}"}})",
                      n, halyn_core::json::write(Json(delta)), std::string(static_cast<std::size_t>(n % 64), 'o')));
  }
  event(out, "response.completed",
        fmt::format(R"({{"type":"response.completed","sequence_number":{},"response":{{"id":"resp_bench",)"
                    R"("status":"completed","usage":{{"input_tokens":1200,"input_tokens_details":{{"cached_tokens":200}},)"
                    R"("output_tokens":{},"total_tokens":{}}}}}}})",
                    sequence, events, events + 1200));
  return out;
}

AccumulatedReplyWithItems fold(std::string_view body) {
  halyn_inference::stream::StreamAccumulator accumulator;
  for (auto& event : halyn_inference::remote::parse_ostrel_responses_sse(body)) accumulator.push(std::move(event));
  return std::move(accumulator).finish_with_provider_output_items();
}

std::uint64_t byte_sum(std::string_view text) {
  std::uint64_t sum = 0;
  for (unsigned char c : text) sum += c;
  return sum;
}

halyn_bench::Spread spread(const Json& seconds) {
  std::vector<double> all;
  for (const auto& s : seconds) all.push_back(s.get<double>());
  return halyn_bench::spread_of(std::move(all));
}

int run(int rounds) {
  const std::string body = body_of(kEvents);
  const auto path = std::filesystem::temp_directory_path() / fmt::format("halyn-remote-sse-bench-{}.txt", ::getpid());
  std::ofstream(path, std::ios::binary) << body;

  // Half of our rounds run before the peer and half after it, so that a
  // change of the machine's load during the run weighs on both sides.
  const AccumulatedReplyWithItems reply = fold(body);
  std::vector<double> seconds;
  std::size_t sink = 0;
  auto time_ours = [&](int count) {
    for (int round = 0; round < count; ++round) {
      seconds.push_back(halyn_bench::time_rounds([&] { sink += fold(body).text.size(); }, 0).seconds);
    }
  };
  time_ours((rounds + 1) / 2);

  const std::string root = halyn_bench::source_root();
  const auto peer_output = halyn_bench::run_peer(fmt::format("'{}' '{}/bench/remote_sse_bench.py' '{}' --rounds {}",
                                                             halyn_bench::python_interpreter(root), root,
                                                             path.string(), rounds));
  std::filesystem::remove(path);
  std::optional<Json> peer;
  if (peer_output) {
    if (auto parsed = halyn_core::json::parse(*peer_output)) peer = std::move(*parsed);
  }

  time_ours(rounds / 2 + 1);
  const halyn_bench::Spread ours = halyn_bench::spread_of(seconds);
  const double megabytes = static_cast<double>(body.size()) / 1e6;
  fmt::print("Responses event stream: {:.1f} MB, {} events; reply of {} characters' bytes and {} tool calls\n",
             megabytes, kEvents, reply.text.size(), reply.tool_calls.size());
  fmt::print("  {:<44} {:>8.2f} / {:>8.2f} ms  {:>8.1f} MB/s\n", "parse_ostrel_responses_sse + accumulator",
             ours.min * 1e3, ours.median * 1e3, megabytes / ours.median);
  if (!peer) {
    fmt::print("  peer skipped\n");
    return sink == 0;
  }
  const halyn_bench::Spread theirs = spread((*peer)["seconds"]);
  const bool same = (*peer)["text_bytes"].get<std::uint64_t>() == reply.text.size() &&
                    (*peer)["text_byte_sum"].get<std::uint64_t>() == byte_sum(reply.text) &&
                    (*peer)["tool_calls"].get<std::uint64_t>() == reply.tool_calls.size();
  fmt::print("  {:<44} {:>8.2f} / {:>8.2f} ms  {:>8.1f} MB/s\n", "Python splitter + json.loads + fold (peer)",
             theirs.min * 1e3, theirs.median * 1e3, megabytes / theirs.median);
  const double ratio = theirs.median / ours.median;
  fmt::print("  against the peer: {:.1f}x its MB/s by the medians, {:.1f}x by the minima (goal 5x: {}); "
             "same reply: {}\n",
             ratio, theirs.min / ours.min, ratio >= 5 ? "met" : "NOT met", same ? "yes" : "NO");
  return same ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRounds;
  return run(rounds);
}
