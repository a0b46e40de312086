// The client's own WebSocket framing: each length form at its edges, the
// mask bit and key, and payload bytes that unmask to the message.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "text_frame.hpp"

namespace {

using halyn_daemon_client::detail::append_text_frame;

struct Decoded {
  unsigned char first = 0;
  bool masked = false;
  std::uint64_t length = 0;
  std::string payload;
  std::size_t frame_size = 0;
};

Decoded decode(const std::string& frame) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(frame.at(i)); };
  Decoded d;
  d.first = byte(0);
  d.masked = (byte(1) & 0x80) != 0;
  std::size_t at = 2;
  d.length = byte(1) & 0x7f;
  const int extra = d.length == 126 ? 2 : d.length == 127 ? 8 : 0;
  if (extra != 0) d.length = 0;
  for (int i = 0; i < extra; ++i) d.length = (d.length << 8) | byte(at++);
  const unsigned char key[4] = {byte(at), byte(at + 1), byte(at + 2), byte(at + 3)};
  at += 4;
  for (std::uint64_t i = 0; i < d.length; ++i) d.payload.push_back(static_cast<char>(byte(at + i) ^ key[i & 3]));
  d.frame_size = at + d.length;
  return d;
}

TEST(TextFrameTest, EachLengthFormAtItsEdges) {
  struct Case {
    std::size_t size;
    std::size_t header;  // bytes before the payload, the key included
  };
  const Case cases[] = {{0, 6}, {1, 6}, {125, 6}, {126, 8}, {65535, 8}, {65536, 14}, {70000, 14}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::string payload;
    for (std::size_t i = 0; i < c.size; ++i) payload.push_back(static_cast<char>('a' + i % 26));
    std::string frame;
    append_text_frame(frame, payload, 0x8badf00d);
    const Decoded d = decode(frame);
    EXPECT_EQ(d.first, 0x81);
    EXPECT_TRUE(d.masked);
    EXPECT_EQ(d.length, c.size);
    EXPECT_EQ(frame.size(), c.header + c.size);
    EXPECT_EQ(d.payload, payload);
  }
}

// Whatever the payload's length and wherever the frame starts in the text.
TEST(TextFrameTest, EveryPayloadLengthAndPlaceReadsBack) {
  for (std::size_t before = 0; before < 9; ++before) {
    for (std::size_t size = 0; size < 41; ++size) {
      std::string payload;
      for (std::size_t i = 0; i < size; ++i) payload.push_back(static_cast<char>(0x20 + (i * 7 + size) % 95));
      std::string out(before, 'p');
      append_text_frame(out, payload, 0x01fe7f80u + static_cast<std::uint32_t>(size));
      const Decoded d = decode(out.substr(before));
      EXPECT_EQ(d.payload, payload) << before << " " << size;
      EXPECT_EQ(d.frame_size, out.size() - before);
    }
  }
}

TEST(TextFrameTest, FramesAppendedBackToBackReadBackInOrder) {
  std::string out;
  append_text_frame(out, R"({"n":1})", 1);
  append_text_frame(out, std::string(300, 'y'), 0xffffffff);
  append_text_frame(out, "", 0);
  std::string rest = out;
  for (const std::string& expected : {std::string(R"({"n":1})"), std::string(300, 'y'), std::string()}) {
    const Decoded d = decode(rest);
    EXPECT_EQ(d.payload, expected);
    rest.erase(0, d.frame_size);
  }
  EXPECT_TRUE(rest.empty());
}

}  // namespace
