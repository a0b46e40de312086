// The push source: its bound, its sharing and its end. The sends run on a
// private I/O context that the test polls, so "still waiting" is a fact of
// the poll (every ready handler ran) and not a matter of time.
#include <gtest/gtest.h>

#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "halyn/voice/push_listener.hpp"

namespace push_listener_test {
namespace {

using namespace halyn_voice;
using namespace halyn_voice::push_listener;
namespace asio = boost::asio;

using FeedResult = std::optional<halyn_core::Result<void, VoiceError>>;

// Starts `handle.feed_pcm(bytes)` on `io`; `result` is set when it ends.
void start_feed(asio::io_context& io, const PushHandle& handle, PcmBuffer bytes, FeedResult& result) {
  asio::co_spawn(io, handle.feed_pcm(std::move(bytes)), [&result](std::exception_ptr e, auto outcome) {
    if (e) std::rethrow_exception(e);
    result = std::move(outcome);
  });
}

TEST(PushHandle, AFullQueueHoldsTheFeederUntilTheListenerTakesOne) {
  asio::io_context io;
  auto [handle, listener] = make_push_source();
  for (std::uint8_t i = 0; i < kPushQueueCapacity; ++i) {
    FeedResult fed;
    start_feed(io, handle, PcmBuffer{i}, fed);
    io.restart();
    io.poll();
    ASSERT_TRUE(fed && *fed) << "buffer " << int(i) << " fits";
  }
  FeedResult last;
  start_feed(io, handle, PcmBuffer{0xAB, 0xCD}, last);
  io.restart();
  io.poll();
  EXPECT_FALSE(last) << "the 65th buffer waits for room";

  EXPECT_EQ(listener.try_receive(), PcmBuffer{0});
  io.restart();
  io.poll();
  ASSERT_TRUE(last && *last);
  for (std::uint8_t i = 1; i < kPushQueueCapacity; ++i) EXPECT_EQ(listener.try_receive(), PcmBuffer{i});
  EXPECT_EQ(listener.try_receive(), (PcmBuffer{0xAB, 0xCD})) << "queued unchanged, in order";
}

TEST(PushHandle, OnceTheListenerIsGoneFeedsFailAndSoDoesOneWaiting) {
  asio::io_context io;
  auto [handle, listener] = make_push_source(1);
  FeedResult first, waiting, late;
  start_feed(io, handle, PcmBuffer{1}, first);
  start_feed(io, handle, PcmBuffer{2}, waiting);
  io.poll();
  ASSERT_TRUE(first && *first);
  ASSERT_FALSE(waiting);
  {
    auto gone = std::move(listener);
  }
  io.restart();
  io.poll();
  ASSERT_TRUE(waiting);
  ASSERT_FALSE(*waiting);
  EXPECT_EQ(waiting->error().message, "voice listener not running");
  start_feed(io, handle, PcmBuffer{}, late);
  io.restart();
  io.poll();
  ASSERT_TRUE(late && !*late);
  EXPECT_EQ(late->error().kind, VoiceErrc::listener_not_running);
}

TEST(PushHandle, CopiesShareTheQueueWhichEndsWithTheLastCopy) {
  asio::io_context io;
  auto source = make_push_source();
  auto& listener = source.second;
  std::optional<PushHandle> original(std::move(source.first));
  std::optional<PushHandle> copy(*original);
  FeedResult fed;
  start_feed(io, *copy, PcmBuffer{7}, fed);
  io.poll();
  original.reset();

  std::optional<std::optional<PcmBuffer>> received;
  auto receive = [&] {
    received.reset();
    asio::co_spawn(io, listener.receive(), [&received](std::exception_ptr e, std::optional<PcmBuffer> value) {
      if (e) std::rethrow_exception(e);
      received = std::move(value);
    });
    io.restart();
    io.poll();
  };
  receive();
  ASSERT_TRUE(received);
  EXPECT_EQ(*received, PcmBuffer{7}) << "a buffer fed through the copy";
  receive();
  EXPECT_FALSE(received) << "a copy still lives: the listener waits";
  copy.reset();
  io.restart();
  io.poll();
  ASSERT_TRUE(received);
  EXPECT_FALSE(*received) << "the last copy gone: the end of the input";
}

}  // namespace
}  // namespace push_listener_test
