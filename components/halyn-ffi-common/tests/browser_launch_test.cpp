// The launch behind HalynRuntime.browser_run: a profile directory held by
// another session of this process, and a browser that never opens its first
// page, both through the bridge body with the log captured.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/process.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/ffi_common/browser.hpp"
#include "halyn/testing/process_watch.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace browser_launch_test {
namespace {

namespace browser = halyn_ffi_common::browser;
namespace fs = std::filesystem;
using halyn_core::json::Json;
using halyn_ffi_common::BrowserSessionSlot;
using halyn_testing::ScopedEnv;

constexpr std::string_view kClaimHeld =
    "another browser in this process already holds this Chromium profile; launching against a throwaway profile "
    "instead — this browser starts signed out";

fs::path source_dir() {
  const char* source = std::getenv("HALYN_SOURCE_DIR");
  return source && *source ? source : HALYN_SOURCE_DIR;
}

// Only a browser that never answers fails on a loaded machine.
halyn_browser::LaunchTuning patient(halyn_browser::LaunchTuning tuning = browser::launch_tuning()) {
  tuning.endpoint_timeout = std::chrono::seconds(120);
  return tuning;
}

std::string run(BrowserSessionSlot& slot, halyn_browser::LaunchTuning tuning) {
  auto ran = halyn_core::block_on(browser::run_script(slot, {.script_json = R"({"operations":[]})"}, std::move(tuning)));
  return ran ? *ran : ran.error().message;
}

const halyn_browser::ChromiumBackend& chromium_of(BrowserSessionSlot& slot) {
  auto session = halyn_core::block_on(slot.get_or_launch([]() -> boost::asio::awaitable<
                                                              halyn_browser::BrowserResult<BrowserSessionSlot::Session>> {
    co_return halyn_core::fail(halyn_browser::BrowserErrc::browser_not_available, "the slot was empty");
  }));
  return dynamic_cast<const halyn_browser::ChromiumBackend&>((*session)->backend());
}

TEST(BrowserRunLaunch, ASecondSessionOnAHeldProfileRunsOnAThrowawayOne) {
  if (!halyn_core::find_program("chromium")) GTEST_SKIP() << "chromium is not installed";
  halyn_testing::ScratchDir profile;
  ScopedEnv env("HALYN_BROWSER_PROFILE_DIR", profile.path().string());
  halyn_core::log::ScopedCapture capture;
  BrowserSessionSlot first;
  BrowserSessionSlot second;
  ASSERT_EQ(run(first, patient()), R"({"steps":[]})");
  EXPECT_TRUE(capture.sink().find("halyn_browser::chromium", kClaimHeld).empty());
  ASSERT_EQ(run(second, patient()), R"({"steps":[]})");
  const auto warned = capture.sink().find("halyn_browser::chromium", kClaimHeld);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, halyn_core::log::Level::warn);
  EXPECT_EQ(*warned[0].field("profile_dir"), profile.path().string());
  EXPECT_EQ(chromium_of(first).profile_dir(), profile.path());
  EXPECT_FALSE(chromium_of(first).uses_throwaway_profile());
  EXPECT_TRUE(chromium_of(second).uses_throwaway_profile());
  EXPECT_TRUE(halyn_core::block_on(first.close()).value());
  EXPECT_TRUE(halyn_core::block_on(second.close()).value());
}

// The fake browser answers only Browser.getVersion, so its first page never
// opens; with a profile directory (whose claim must be let go) and without
// one (whose throwaway directory must go).
TEST(BrowserRunLaunch, AFirstPageThatNeverOpensLeavesNothingBehind) {
  halyn_testing::ScratchDir scratch;
  const fs::path record = scratch.path() / "record.jsonl";
  const fs::path persistent = scratch.path() / "profile";
  fs::create_directory(persistent);
  ScopedEnv fake("HALYN_FAKE_CHROMIUM", halyn_core::json::write(Json{{"answer", "version"}, {"record", record.string()}}));
  halyn_browser::LaunchTuning tuning = patient();
  tuning.chrome_executable = source_dir() / "tests" / "support" / "fake_chromium.py";
  tuning.first_page_timeout = std::chrono::seconds(1);
  for (const bool with_profile : {true, false}) {
    SCOPED_TRACE(with_profile ? "a persistent profile" : "a throwaway profile");
    fs::remove(record);
    ScopedEnv env("HALYN_BROWSER_PROFILE_DIR", with_profile ? persistent.string().c_str() : nullptr);
    BrowserSessionSlot slot;
    EXPECT_EQ(run(slot, tuning),
              "launch chrome: Browser not available: Chromium opened its DevTools endpoint but did not open its first "
              "page within 1s; it most likely exited at startup (for example inside a sandbox that forbids "
              "Chromium's own sandbox)");
    EXPECT_FALSE(halyn_core::block_on(slot.close()).value()) << "the slot stays empty";
    std::ifstream in(record);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    const Json started = *halyn_core::json::read<Json>(line);
    const pid_t pid = started["pid"].get<pid_t>();
    EXPECT_TRUE(halyn_testing::eventually([pid] { return halyn_testing::process_state(pid) == '\0'; }));
    std::string user_data;
    for (const Json& argument : started["argv"]) {
      const std::string text = argument.get<std::string>();
      if (text.starts_with("--user-data-dir=")) user_data = text.substr(16);
    }
    if (with_profile) {
      EXPECT_EQ(user_data, persistent.string());
      // The claim was let go: the next launch gets the directory again.
      ScopedEnv answers("HALYN_FAKE_CHROMIUM", "{}");
      BrowserSessionSlot next;
      halyn_core::log::ScopedCapture capture;
      EXPECT_EQ(run(next, patient(halyn_browser::LaunchTuning{.chrome_executable = tuning.chrome_executable})),
                R"({"steps":[]})");
      EXPECT_TRUE(capture.sink().find("halyn_browser::chromium", kClaimHeld).empty());
      EXPECT_FALSE(chromium_of(next).uses_throwaway_profile());
      EXPECT_TRUE(halyn_core::block_on(next.close()).value());
    } else {
      EXPECT_TRUE(fs::path(user_data).filename().string().starts_with("halyn-browser-profile-")) << user_data;
      EXPECT_FALSE(fs::exists(user_data)) << "the throwaway profile is removed";
    }
  }
}

}  // namespace
}  // namespace browser_launch_test
