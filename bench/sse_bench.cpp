// Streamed replies of the chat-completions protocol, from bytes to a folded
// answer, beside the Python peer (bench/sse_bench.py) in the same run:
//
//   (a) framing alone: `SseDecoder` over a 100,000-delta text stream and a
//       10,000-delta interleaved tool-call stream, both in memory, fed in
//       1,400-byte and 16 KiB chunks; beside httpx-sse's decoders fed the
//       same chunks from a generator, and beside a plain scan for line ends
//       over the same chunks (the floor);
//   (b) the whole path: `ProviderStream` to a finished accumulator, beside
//       httpx-sse and sseclient-py, each + json.loads + the same fold in
//       Python; with the share of
//       our time spent parsing the events' JSON;
//   (c) one whole streamed answer over HTTP from the provider emulator:
//       `ProviderStream` fed by halyn-http, beside the openai client with
//       stream=True, in ms and CPU ms per answer.
//
// Both sides must see the same events (count and a CRC-32 of the (event,
// data) pairs) and fold the same reply (a CRC-32 of its text and calls).
// Goals: at least 10x the peer's events/s for (a) and (b); framing within 3x
// of the floor. Every figure is the min and the median of the rounds.
//
//   halyn_sse_bench [rounds]
//
// Run it from a tree configured with -DHALYN_BUILD_TESTS=ON (it starts the
// emulator through the tests' handle). The peer runs with HALYN_TEST_PYTHON,
// else the .venv interpreter, and installs httpx-sse and openai there on its
// first run.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <time.h>

#include <fmt/format.h>

#include "bench_peer.hpp"
#include "bench_timing.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/http/client.hpp"
#include "halyn/inference/stream/provider_stream.hpp"
#include "halyn/inference/stream/sse_decoder.hpp"
#include "halyn/testing/fake_http.hpp"

namespace {

using halyn_core::json::Json;
using halyn_inference::schema::ApiProtocol;
using halyn_inference::stream::AccumulatedReplyWithItems;
using halyn_inference::stream::ProviderStream;
using halyn_inference::stream::SseDecoder;
using Clock = std::chrono::steady_clock;

constexpr int kTextDeltas = 100'000;
constexpr int kToolDeltas = 10'000;
constexpr int kToolCalls = 4;
constexpr std::array<std::size_t, 2> kChunkSizes = {1400, 16384};
// The answer of (c): smaller, since the emulator is a Python server.
constexpr int kHttpTextDeltas = 2'000;
constexpr int kHttpToolDeltas = 400;
constexpr int kHttpRounds = 10;
constexpr std::string_view kKey = "emulator-key";

const std::string kHead =
    R"({"id":"chatcmpl-bench","object":"chat.completion.chunk","created":1760000000,"model":"gpt-4o","choices":)";

// The streams, byte for byte those of sse_bench.py.
std::string stream_tail(std::string_view reason, int deltas) {
  std::string out = fmt::format("data: {}[{{\"index\":0,\"delta\":{{}},\"finish_reason\":\"{}\"}}]}}\n\n", kHead, reason);
  out += fmt::format(
      "data: {}[],\"usage\":{{\"prompt_tokens\":12,\"completion_tokens\":{},\"total_tokens\":{}}}}}\n\n", kHead,
      deltas, deltas + 12);
  out += "data: [DONE]\n\n";
  return out;
}

std::string text_deltas(int deltas) {
  std::string out;
  for (int i = 0; i < deltas; ++i) {
    out += fmt::format("data: {}[{{\"index\":0,\"delta\":{{\"content\":\"w{} \"}},\"finish_reason\":null}}]}}\n\n",
                       kHead, i);
  }
  return out;
}

std::string text_stream(int deltas) { return text_deltas(deltas) + stream_tail("stop", deltas); }

std::string tool_deltas(int deltas) {
  std::string out;
  for (int c = 0; c < kToolCalls; ++c) {
    out += fmt::format(
        "data: {}[{{\"index\":0,\"delta\":{{\"tool_calls\":[{{\"index\":{},\"id\":\"call_{}\",\"type\":\"function\","
        "\"function\":{{\"name\":\"tool_{}\",\"arguments\":\"\"}}}}]}},\"finish_reason\":null}}]}}\n\n",
        kHead, c, c, c);
  }
  const int per_call = deltas / kToolCalls;
  for (int j = 0; j < deltas; ++j) {
    int c = j % kToolCalls, k = j / kToolCalls;
    std::string fragment = k == 0 ? R"({\"q\":\")" : k == per_call - 1 ? R"(z\"})" : fmt::format("a{}", k);
    out += fmt::format(
        "data: {}[{{\"index\":0,\"delta\":{{\"tool_calls\":[{{\"index\":{},\"function\":{{\"arguments\":\"{}\"}}}}]}},"
        "\"finish_reason\":null}}]}}\n\n",
        kHead, c, fragment);
  }
  return out;
}

std::string tool_stream(int deltas) { return tool_deltas(deltas) + stream_tail("tool_calls", deltas); }

std::vector<std::string_view> chunks_of(std::string_view body, std::size_t size) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0; at < body.size(); at += size) out.push_back(body.substr(at, size));
  return out;
}

// CRC-32 (the zlib polynomial), as Python's zlib.crc32.
std::uint32_t crc32(std::uint32_t crc, std::string_view bytes) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (unsigned char b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

struct EventDigest {
  std::uint64_t events = 0;
  std::uint32_t crc = 0;
};

EventDigest event_digest(const std::vector<std::string_view>& chunks) {
  EventDigest out;
  SseDecoder decoder;
  for (auto chunk : chunks) {
    decoder.feed(chunk, [&](std::string_view name, std::string_view data) {
      ++out.events;
      out.crc = crc32(crc32(crc32(out.crc, name), "\n"), data);
      out.crc = crc32(out.crc, "\n\n");
    });
  }
  return out;
}

std::uint32_t reply_digest(const AccumulatedReplyWithItems& reply) {
  std::uint32_t crc = crc32(0, reply.text);
  for (const auto& call : reply.tool_calls) {
    crc = crc32(crc, call.name + halyn_core::json::write(halyn_core::json::to_value(call.arguments)));
  }
  return crc;
}

AccumulatedReplyWithItems fold(const std::vector<std::string_view>& chunks) {
  ProviderStream stream(ApiProtocol::open_ai_compat);
  for (auto chunk : chunks) stream.feed(chunk);
  return std::move(stream).finish();
}

struct Figures {
  halyn_bench::Spread seconds;
  double bytes = 0;
  double events = 0;
  double mb_per_s() const { return bytes / 1e6 / seconds.median; }
  double events_per_s() const { return events / seconds.median; }
};

halyn_bench::Spread spread(const Json& seconds) {
  std::vector<double> all;
  for (const auto& s : seconds) all.push_back(s.get<double>());
  return halyn_bench::spread_of(std::move(all));
}

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Streams the body to a ProviderStream as it arrives.
class FoldingSink : public halyn_http::HttpBodySink {
 public:
  boost::asio::awaitable<void> head(const halyn_http::HttpResponse&) override { co_return; }
  boost::asio::awaitable<void> chunk(std::string_view bytes) override {
    stream.feed(bytes);
    co_return;
  }
  ProviderStream stream{ApiProtocol::open_ai_compat};
};

void row(std::string_view name, const Figures& f) {
  fmt::print("  {:<34} {:>8.2f} / {:>8.2f} ms  {:>8.1f} MB/s  {:>11.0f} events/s\n", name, f.seconds.min * 1e3,
             f.seconds.median * 1e3, f.mb_per_s(), f.events_per_s());
}

const char* verdict(bool met) { return met ? "met" : "NOT met"; }

int run(int rounds) {
  const std::array<std::pair<std::string, std::string>, 2> streams = {
      std::pair{std::string("text"), text_stream(kTextDeltas)}, std::pair{std::string("tools"), tool_stream(kToolDeltas)}};

  // The emulator serves (c): its chat-completions route is scripted with the
  // answer, in 16 KiB pieces as a network would hand them on.
  halyn_testing::FakeHttpOptions options;
  options.script = halyn_bench::source_root() + "/tests/support/provider_emulator.py";
  options.extra_args = {"--api-key", std::string(kKey)};
  halyn_testing::FakeHttp emulator(options);
  const std::string http_answer = text_deltas(kHttpTextDeltas) + tool_deltas(kHttpToolDeltas) +
                                  stream_tail("tool_calls", kHttpTextDeltas + kHttpToolDeltas);
  Json pieces = Json::array();
  for (auto piece : chunks_of(http_answer, 16384)) pieces.push_back(std::string(piece));
  emulator.script({{"POST /openai/v1/chat/completions",
                    {{"headers", Json::array({Json::array({"Content-Type", "text/event-stream"})})},
                     {"chunks", std::move(pieces)}}}});

  const std::string root = halyn_bench::source_root();
  const auto peer_output = halyn_bench::run_peer(
      fmt::format("'{}' '{}/bench/sse_bench.py' --url '{}/openai/v1' --key '{}' --http-rounds {}",
                  halyn_bench::python_interpreter(root), root, emulator.http_url(), kKey, kHttpRounds));
  std::optional<Json> peer;
  if (peer_output) {
    if (auto parsed = halyn_core::json::parse(*peer_output)) peer = std::move(*parsed);
  }

  bool all_same = true;
  double worst_decoder_ratio = 1e300, worst_fold_ratio = 1e300, worst_floor_ratio = 0;
  for (const auto& [name, body] : streams) {
    for (std::size_t size : kChunkSizes) {
      const auto chunks = chunks_of(body, size);
      const EventDigest digest = event_digest(chunks);
      const std::uint32_t folded = reply_digest(fold(chunks));

      std::uint64_t sink = 0;
      std::vector<std::function<void()>> runs = {
          [&] {
            std::uint64_t lines = 0;
            for (auto chunk : chunks) {
              const char* p = chunk.data();
              const char* end = p + chunk.size();
              while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))))) {
                ++lines;
                ++p;
              }
            }
            sink += lines;
          },
          [&] {
            SseDecoder decoder;
            std::uint64_t bytes = 0;
            for (auto chunk : chunks) {
              decoder.feed(chunk, [&](std::string_view, std::string_view data) { bytes += data.size(); });
            }
            sink += bytes;
          },
          [&] { sink += fold(chunks).text.size(); },
      };
      const auto spreads = halyn_bench::interleaved_spreads(runs, rounds);

      // The share of the whole path spent parsing the events' JSON.
      std::vector<std::string> payloads;
      SseDecoder collector;
      for (auto chunk : chunks) {
        collector.feed(chunk, [&](std::string_view, std::string_view data) { payloads.emplace_back(data); });
      }
      std::vector<std::function<void()>> parse_run = {[&] {
        for (const auto& payload : payloads) {
          if (auto parsed = halyn_core::json::parse(payload)) sink += parsed->size();
        }
      }};
      const auto parse_spread = halyn_bench::interleaved_spreads(parse_run, rounds);

      const double bytes = static_cast<double>(body.size());
      const double events = static_cast<double>(digest.events);
      const Figures floor{spreads[0], bytes, events}, decoder{spreads[1], bytes, events}, whole{spreads[2], bytes, events};
      fmt::print("{} stream, {} chunks of {} bytes: {:.1f} MB, {} events (min / median per pass)\n", name,
                 chunks.size(), size, bytes / 1e6, digest.events);
      row("floor: scan for line ends", floor);
      row("SseDecoder", decoder);
      row("ProviderStream to a folded reply", whole);
      fmt::print("  {:<34} {:.0f}% of the whole path\n", "JSON parsing of the events",
                 100 * parse_spread[0].median / whole.seconds.median);
      const double floor_ratio = decoder.seconds.median / floor.seconds.median;
      worst_floor_ratio = std::max(worst_floor_ratio, floor_ratio);
      fmt::print("  framing against the floor: {:.2f}x the floor's time ({})\n", floor_ratio, verdict(floor_ratio <= 3));
      if (!peer) continue;
      const Json& theirs = (*peer)["streams"][fmt::format("{}/{}", name, size)];
      bool same = theirs["events"].get<std::uint64_t>() == digest.events &&
                  theirs["crc"].get<std::uint32_t>() == digest.crc && theirs["reply"].get<std::uint32_t>() == folded;
      all_same = all_same && same;
      if (!same) {
        fmt::print("  differ: events {} / {}, crc {} / {}, reply {} / {}\n", digest.events,
                   theirs["events"].get<std::uint64_t>(), digest.crc, theirs["crc"].get<std::uint32_t>(), folded,
                   theirs["reply"].get<std::uint32_t>());
      }
      const Figures peer_decoder{spread(theirs["decode"]), bytes, events}, peer_fold{spread(theirs["fold"]), bytes, events};
      row("httpx-sse decoders (peer)", peer_decoder);
      row("httpx-sse + json.loads + fold", peer_fold);
      const double decoder_ratio = decoder.events_per_s() / peer_decoder.events_per_s();
      const double fold_ratio = whole.events_per_s() / peer_fold.events_per_s();
      worst_decoder_ratio = std::min(worst_decoder_ratio, decoder_ratio);
      worst_fold_ratio = std::min(worst_fold_ratio, fold_ratio);
      fmt::print("  against the peer: SseDecoder {:.1f}x ({}), whole path {:.1f}x ({}); same events and reply: {}\n",
                 decoder_ratio, verdict(decoder_ratio >= 10), fold_ratio, verdict(fold_ratio >= 10),
                 same ? "yes" : "NO");
      if (theirs.contains("sseclient_fold")) {
        const Figures other_decoder{spread(theirs["sseclient_decode"]), bytes, events},
            other_fold{spread(theirs["sseclient_fold"]), bytes, events};
        row("sseclient-py (peer)", other_decoder);
        row("sseclient-py + json.loads + fold", other_fold);
        const double other_decoder_ratio = decoder.events_per_s() / other_decoder.events_per_s();
        const double other_fold_ratio = whole.events_per_s() / other_fold.events_per_s();
        worst_fold_ratio = std::min(worst_fold_ratio, other_fold_ratio);
        fmt::print("  against sseclient-py: SseDecoder {:.1f}x ({}), whole path {:.1f}x ({})\n", other_decoder_ratio,
                   verdict(other_decoder_ratio >= 10), other_fold_ratio, verdict(other_fold_ratio >= 10));
      }
    }
  }

  // (c) one streamed answer over HTTP.
  halyn_http::HttpClient client;
  auto answer = [&] {
    halyn_http::HttpRequest request;
    request.method = "POST";
    request.url = emulator.http_url() + "/openai/v1/chat/completions";
    request.headers = halyn_inference::protocol::handler_for(ApiProtocol::open_ai_compat)
                          .auth_headers(halyn_core::SecretText(std::string(kKey)));
    request.body = R"({"messages":[{"content":"go","role":"user"}],"model":"gpt-4o","stream":true})";
    FoldingSink sink;
    auto done = halyn_core::block_on(client.stream(std::move(request), sink));
    if (!done) std::fprintf(stderr, "the streamed answer failed: %s\n", done.error().message.c_str());
    return std::move(sink.stream).finish();
  };
  const std::uint32_t our_reply = reply_digest(answer());
  std::vector<double> wall, cpu;
  for (int i = 0; i < kHttpRounds; ++i) {
    const auto start = Clock::now();
    const double start_cpu = cpu_seconds();
    answer();
    wall.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    cpu.push_back(cpu_seconds() - start_cpu);
  }
  const auto our_wall = halyn_bench::spread_of(wall), our_cpu = halyn_bench::spread_of(cpu);
  fmt::print("streamed answer over HTTP from the emulator ({:.0f} KB, {} text and {} tool deltas), min / median:\n",
             static_cast<double>(http_answer.size()) / 1e3, kHttpTextDeltas, kHttpToolDeltas);
  fmt::print("  {:<34} {:>8.2f} / {:>8.2f} ms   CPU {:>7.2f} / {:>7.2f} ms\n", "halyn-http + ProviderStream",
             our_wall.min * 1e3, our_wall.median * 1e3, our_cpu.min * 1e3, our_cpu.median * 1e3);
  if (peer && peer->contains("http")) {
    const Json& theirs = (*peer)["http"];
    const auto peer_wall = spread(theirs["wall"]), peer_cpu = spread(theirs["cpu"]);
    fmt::print("  {:<34} {:>8.2f} / {:>8.2f} ms   CPU {:>7.2f} / {:>7.2f} ms\n", "openai client, stream=True",
               peer_wall.min * 1e3, peer_wall.median * 1e3, peer_cpu.min * 1e3, peer_cpu.median * 1e3);
    bool same = theirs["digest"].get<std::uint32_t>() == our_reply;
    if (!same) fmt::print("  differ: reply {} / {}\n", our_reply, theirs["digest"].get<std::uint32_t>());
    all_same = all_same && same;
    fmt::print("  against the openai client: {:.1f}x faster, {:.1f}x less CPU; same reply: {}\n",
               peer_wall.median / our_wall.median, peer_cpu.median / our_cpu.median, same ? "yes" : "NO");
    fmt::print("goals: SseDecoder >= 10x peer ({}, worst {:.1f}x), whole path >= 10x peer ({}, worst {:.1f}x), "
               "framing <= 3x floor ({}, worst {:.2f}x); both sides agree: {}\n",
               verdict(worst_decoder_ratio >= 10), worst_decoder_ratio, verdict(worst_fold_ratio >= 10),
               worst_fold_ratio, verdict(worst_floor_ratio <= 3), worst_floor_ratio, all_same ? "yes" : "NO");
  }
  return all_same ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return run(argc > 1 ? std::atoi(argv[1]) : 5); }
