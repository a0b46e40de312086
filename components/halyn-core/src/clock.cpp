#include "halyn/core/clock.hpp"

#include <exception>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace halyn_core {
namespace {

class SteadyClock final : public MonotonicClock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  boost::asio::awaitable<void> sleep_for(std::chrono::nanoseconds duration) override {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
    co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  }
};

class SystemClock final : public WallClock {
 public:
  time_point now() const override { return std::chrono::system_clock::now(); }
};

}  // namespace

MonotonicClock& steady_clock_source() {
  static SteadyClock clock;
  return clock;
}

void sleep_blocking(MonotonicClock& clock, std::chrono::nanoseconds duration) {
  boost::asio::io_context loop;
  std::exception_ptr failure;
  boost::asio::co_spawn(loop, clock.sleep_for(duration), [&failure](std::exception_ptr e) { failure = e; });
  loop.run();
  if (failure) std::rethrow_exception(failure);
}

WallClock& system_clock_source() {
  static SystemClock clock;
  return clock;
}

std::string duration_text(std::chrono::nanoseconds duration) {
  struct Unit {
    std::uint64_t nanoseconds;
    int decimals;
    const char* name;
  };
  static constexpr Unit kUnits[] = {
      {1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "\u00b5s"}, {1, 0, "ns"}};
  const std::int64_t count = duration.count();
  // The magnitude of the most negative count does not fit a signed value.
  const std::uint64_t magnitude =
      count < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
  const char* sign = count < 0 ? "-" : "";
  for (const Unit& unit : kUnits) {
    const std::uint64_t whole = magnitude / unit.nanoseconds;
    if (whole == 0 && unit.nanoseconds != 1) continue;
    std::string fraction = fmt::format("{:0{}}", magnitude % unit.nanoseconds, unit.decimals);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (unit.decimals == 0 || fraction.empty()) return fmt::format("{}{}{}", sign, whole, unit.name);
    return fmt::format("{}{}.{}{}", sign, whole, fraction, unit.name);
  }
  return "0ns";
}

}  // namespace halyn_core
