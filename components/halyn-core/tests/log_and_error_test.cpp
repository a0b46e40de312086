#include <gtest/gtest.h>

#include <thread>

#include "halyn/core/error.hpp"
#include "halyn/core/log.hpp"

namespace sample {
enum class SampleErrc { closed, missing };
constexpr std::string_view error_format(SampleErrc e) {
  switch (e) {
    case SampleErrc::closed: return "rpc channel closed";
    case SampleErrc::missing: return "key '{}' does not exist";
  }
  return "";
}
halyn_core::Result<int, halyn_core::Error<SampleErrc>> lookup(bool present) {
  if (!present) return halyn_core::fail(SampleErrc::missing, "a");
  return 7;
}
}  // namespace sample

namespace hlog = halyn_core::log;

TEST(Log, SilentByDefaultAndCapturedWhileScoped) {
  EXPECT_FALSE(hlog::enabled());
  hlog::warn("halyn_core::test", "dropped");
  {
    hlog::ScopedCapture capture;
    EXPECT_TRUE(hlog::enabled());
    hlog::warn("halyn_daemon_client::proxy", "frame dropped", {{"id", 4}, {"method", "state.get"}});
    auto events = capture.sink().find("halyn_daemon_client::proxy", "frame dropped");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, hlog::Level::warn);
    ASSERT_NE(events[0].field("method"), nullptr);
    EXPECT_EQ(*events[0].field("method"), "state.get");
    EXPECT_EQ(events[0].field("absent"), nullptr);
  }
  EXPECT_FALSE(hlog::enabled());
}

TEST(Log, ConcurrentEmittersLoseNothing) {
  hlog::ScopedCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 250; ++i) hlog::info("halyn_core::test", "tick");
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(capture.sink().events().size(), 1000u);
}

TEST(Error, DisplayTextIsRenderedFromTheKindsFixedFormat) {
  auto missing = sample::lookup(false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, sample::SampleErrc::missing);
  EXPECT_EQ(missing.error().display(), "key 'a' does not exist");
  EXPECT_EQ(halyn_core::make_error(sample::SampleErrc::closed).message, "rpc channel closed");
  EXPECT_EQ(sample::lookup(true).value(), 7);
}
