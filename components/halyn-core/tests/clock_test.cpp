#include "halyn/core/clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "halyn/testing/manual_clock.hpp"

namespace halyn_core {
namespace clock_test {

using namespace std::chrono_literals;

TEST(Clock, AMillisecondsWaitIsCutSoThatNoTimePointOverflows) {
  struct Case {
    std::uint64_t ms;
    std::chrono::nanoseconds wait;
  };
  const auto longest = std::chrono::nanoseconds(std::chrono::nanoseconds::max().count() / 1'000'000 / 2 * 1'000'000);
  const Case cases[] = {
      {0, 0ns},
      {1'500, 1'500ms},
      {std::numeric_limits<std::uint64_t>::max(), longest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(milliseconds_wait(c.ms), c.wait);
    EXPECT_GT(steady_clock_source().now() + milliseconds_wait(c.ms), MonotonicClock::time_point::min());
  }
}

TEST(Clock, TheSteadyClockSleepsAtLeastWhatWasAsked) {
  boost::asio::io_context io;
  MonotonicClock& clock = steady_clock_source();
  const auto before = clock.now();
  boost::asio::co_spawn(io, clock.sleep_for(5ms), boost::asio::detached);
  io.run();
  EXPECT_GE(clock.now() - before, 5ms);
}

TEST(Clock, TheSystemClockReadsTheTimeOfDay) {
  // A minute's slack: the system's time may be set while the test runs.
  const auto reading = system_clock_source().now();
  const auto now = std::chrono::system_clock::now();
  EXPECT_LT(reading > now ? reading - now : now - reading, 1min);
}

TEST(Clock, AHandSetWallClockReadsWhatItWasSetTo) {
  halyn_testing::ManualWallClock clock;
  const WallClock& wall = clock;
  const auto start = wall.now();
  EXPECT_EQ(start, WallClock::time_point(1'767'225'600s));
  clock.advance(90s);
  EXPECT_EQ(wall.now(), start + 90s);
  clock.set(start - 24h);
  EXPECT_EQ(wall.now(), start - 24h);
}

TEST(DurationText, WritesTheLargestUnitWithAWholePartAndItsExactDecimals) {
  using namespace std::chrono_literals;
  const struct {
    std::chrono::nanoseconds duration;
    const char* text;
  } cases[] = {
      {30s, "30s"},
      {1500ms, "1.5s"},
      {250ms, "250ms"},
      {0ns, "0ns"},
      {1us + 500ns, "1.5\u00b5s"},
      {999ns, "999ns"},
      {1s + 1ns, "1.000000001s"},
      {3600s, "3600s"},
      {-250ms, "-250ms"},
      {std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::min()), "-9223372036.854775808s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(duration_text(c.duration), c.text) << c.duration.count();
  }
}
}  // namespace clock_test
}  // namespace halyn_core
