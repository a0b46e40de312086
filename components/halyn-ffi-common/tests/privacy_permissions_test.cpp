// The privacy-permission bridges as Python receives them: the objects of
// status, request, explain and domains, the invalid-domain error, and the
// calendar status from the EventKit helper (a double printing its answer).
#include <sys/stat.h>

#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "bridge_result_text.hpp"

#include "halyn/core/json_codec.hpp"
#include "halyn/ffi_common/permissions.hpp"
#include "halyn/testing/checking_build.hpp"
#include "halyn/testing/fake_macos_tool.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace privacy_permissions_test {

namespace bridge = halyn_ffi_common::permissions;
using halyn_testing::FakeMacosTool;
using halyn_testing::ScopedEnv;
using halyn_testing::ScratchDir;

std::string text_of(const auto& result) { return halyn_ffi_common::testing::json_text_of(result); }

TEST(PrivacyPermissionBridges, ObjectsOfEveryOperation) {
  struct Case {
    std::string name;
    halyn_ffi_common::BridgeResult<halyn_core::json::Json> result;
    std::string expected;
  };
  const Case cases[] = {
      {"domains", bridge::domains(),
       R"({"domains":["browser","contacts","calendar","mail","accessibility","screen_capture","automation","camera",)"
       R"("microphone","health_read"]})"},
      {"case matters", bridge::status("Browser", std::nullopt),
       R"(error: {"code":"invalid_domain","message":"unknown permission domain: Browser"})"},
      {"explain unknown", bridge::explain("", "x"),
       R"(error: {"code":"invalid_domain","message":"unknown permission domain: "})"},
      {"automation without a target", bridge::status("automation", std::nullopt),
       R"({"domain":"automation","status":"not_determined","target_bundle_id":null})"},
      {"automation with an empty target", bridge::request("automation", ""),
       R"({"domain":"automation","status":"not_determined","target_bundle_id":""})"},
      {"accessibility", bridge::status("accessibility", std::nullopt),
       R"({"domain":"accessibility","status":"not_determined","target_bundle_id":null})"},
      {"explain mail", bridge::explain("mail", std::nullopt),
       R"({"domain":"mail","fix":null,"message":"Not applicable on macOS.","status":"not_applicable","target_bundle_id":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(c.result), c.expected) << c.name;
}

TEST(PrivacyPermissionBridges, BrowserFollowsWhatPathHolds) {
  for (const char* app : {"/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
                          "/Applications/Chromium.app/Contents/MacOS/Chromium"}) {
    if (std::filesystem::exists(app)) GTEST_SKIP() << "a browser is installed under /Applications";
  }
  ScratchDir with;
  ScratchDir without;
  std::ofstream(with.path() / "chromium") << "#!/bin/sh\n";
  ::chmod((with.path() / "chromium").c_str(), 0755);
  const std::string message = "Browser automation depends on a Chrome/Chromium binary being installed and launchable.";
  const std::string fix = "Install Google Chrome (or any Chromium build) and ensure it is in /Applications or on PATH.";
  {
    ScopedEnv path("PATH", with.path().string());
    EXPECT_EQ(text_of(bridge::explain("browser", std::nullopt)),
              R"({"domain":"browser","fix":null,"message":"Granted.","status":"granted","target_bundle_id":null})");
  }
  ScopedEnv path("PATH", without.path().string());
  EXPECT_EQ(text_of(bridge::explain("browser", std::nullopt)),
            fmt::format(R"({{"domain":"browser","fix":"{}","message":"{}","status":"denied","target_bundle_id":null}})",
                        fix, message));
}

TEST(PrivacyPermissionBridges, OnlyStatusAsksTheCalendarHelper) {
  HALYN_REQUIRE_CHECKING_BUILD();
  FakeMacosTool swiftc("swiftc");
  FakeMacosTool codesign("codesign");
  ScratchDir root;
  ScratchDir temporary;
  ScopedEnv tmpdir("TMPDIR", temporary.path().string());
  ScopedEnv helper_dir("HALYN_NATIVE_HELPER_DIR", (root.path() / "helpers").string());
  const auto replay = swiftc.dir().path() / "replay.json";
  std::ofstream(replay) << R"([{"argv":["auth-status"],"stdout":"{\"status\":\"write_only\"}"}])";
  swiftc.script(fmt::format(R"([{{"write_replay":{{"script":"{}","log":"{}"}}}}])", replay.string(),
                            (swiftc.dir().path() / "replay.jsonl").string()));
  EXPECT_EQ(text_of(bridge::status("calendar", std::nullopt)),
            R"({"domain":"calendar","status":"write_only","target_bundle_id":null})");
  EXPECT_EQ(text_of(bridge::request("calendar", std::nullopt)),
            R"({"domain":"calendar","status":"not_determined","target_bundle_id":null})");
  auto explained = bridge::explain("calendar", "ignored");
  ASSERT_TRUE(explained.has_value()) << text_of(explained);
  EXPECT_EQ((*explained)["status"], "not_determined");
  EXPECT_EQ((*explained)["message"], "macOS Calendar permission is required.");
  EXPECT_EQ((*explained)["target_bundle_id"], "ignored");
}

}  // namespace privacy_permissions_test
