#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "halyn/inference/stream/sse_decoder.hpp"

namespace sse_decoder_test {

using halyn_inference::stream::SseDecoder;
using Events = std::vector<std::pair<std::string, std::string>>;

// The stream cut into the pieces a chunking gives.
std::vector<std::string> chunked(std::string_view stream, std::size_t size) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < stream.size(); at += size) out.emplace_back(stream.substr(at, size));
  return out;
}

// Cut right after every CR, so each CR LF pair is split at a chunk edge.
std::vector<std::string> split_after_cr(std::string_view stream) {
  std::vector<std::string> out(1);
  for (char c : stream) {
    out.back().push_back(c);
    if (c == '\r') out.emplace_back();
  }
  return out;
}

Events decode(const std::vector<std::string>& chunks) {
  SseDecoder decoder;
  Events events;
  for (const auto& chunk : chunks) {
    decoder.feed(chunk, [&](std::string_view name, std::string_view data) { events.emplace_back(name, data); });
  }
  return events;
}

TEST(SseDecoder, EveryChunkingGivesTheSameEvents) {
  const struct {
    std::string_view name;
    std::string_view stream;
    Events events;
  } cases[] = {
      {"one event", "data: a\n\n", {{"", "a"}}},
      {"named events", "event: x\ndata: 1\n\nevent: y\ndata: 2\n\n", {{"x", "1"}, {"y", "2"}}},
      {"CR LF line ends", "event: x\r\ndata: 1\r\n\r\ndata: 2\r\n\r\n", {{"x", "1"}, {"", "2"}}},
      {"CR line ends", "data: 1\r\rdata: 2\r\r", {{"", "1"}, {"", "2"}}},
      {"mixed line ends", "data: 1\r\n\ndata: 2\r\rdata: 3\n\r\n", {{"", "1"}, {"", "2"}, {"", "3"}}},
      {"data lines joined by LF", "data: a\ndata:b\ndata:  c\n\n", {{"", "a\nb\n c"}}},
      {"one blank removed, no colon means empty value", "data\n\ndata:\n\n", {{"", ""}, {"", ""}}},
      {"comments, id and retry ignored", ": hi\nid: 7\nretry: 10\ndata: x\nfoo: bar\n\n", {{"", "x"}}},
      {"no data, no event; the name does not carry over", "event: x\n\ndata: y\n\n", {{"", "y"}}},
      {"a byte-order mark at the start", "\xEF\xBB\xBF" "data: a\n\n", {{"", "a"}}},
      {"a byte-order mark later is data", "data: \xEF\xBB\xBF\n\n", {{"", "\xEF\xBB\xBF"}}},
      {"a broken byte-order mark starts the first line", "\xEF\xBB" "data: a\n\ndata: b\n\n", {{"", "b"}}},
      {"the unterminated last event is dropped", "data: a\n\ndata: b\n", {{"", "a"}}},
      {"colons in the value stay", "data: {\"a\":\"b:c\"}\n\n", {{"", "{\"a\":\"b:c\"}"}}},
      {"nothing", "", {}},
  };
  for (const auto& c : cases) {
    const std::vector<std::vector<std::string>> chunkings = {
        {std::string(c.stream)}, chunked(c.stream, 1), chunked(c.stream, 7), split_after_cr(c.stream)};
    for (std::size_t i = 0; i < chunkings.size(); ++i) {
      EXPECT_EQ(decode(chunkings[i]), c.events) << c.name << ", chunking " << i;
    }
  }
}

}  // namespace sse_decoder_test
