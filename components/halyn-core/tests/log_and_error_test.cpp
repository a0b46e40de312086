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

TEST(Log, SpansRecordDeclaredFieldsAfterOpening) {
  {
    hlog::ScopedCapture capture;
    auto span = hlog::Span::open(hlog::Level::info, "t", "work", {"model", "latency_ms"});
    ASSERT_TRUE(span.is_open());
    span.record("model", "m1");
    span.record("undeclared", 1);
    span.record("latency_ms", std::uint64_t{7});
    span.record("model", "m2");
    auto spans = capture.sink().find_spans("t", "work");
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].level, hlog::Level::info);
    EXPECT_EQ(spans[0].declared, (std::vector<std::string>{"model", "latency_ms"}));
    ASSERT_EQ(spans[0].fields.size(), 2u);
    EXPECT_EQ(spans[0].fields[0].name, "model");
    EXPECT_EQ(*spans[0].field("model"), "m2");
    EXPECT_EQ(*spans[0].field("latency_ms"), 7u);
    EXPECT_EQ(spans[0].field("undeclared"), nullptr);
  }
  auto silent = hlog::Span::open(hlog::Level::info, "t", "work", {"model"});
  EXPECT_FALSE(silent.is_open());
  silent.record("model", "m");
}

TEST(Error, DisplayTextIsRenderedFromTheKindsFixedFormat) {
  auto missing = sample::lookup(false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, sample::SampleErrc::missing);
  EXPECT_EQ(missing.error().display(), "key 'a' does not exist");
  EXPECT_EQ(halyn_core::make_error(sample::SampleErrc::closed).message, "rpc channel closed");
  EXPECT_EQ(sample::lookup(true).value(), 7);
}
