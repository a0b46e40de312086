// The privacy-permission checks and their explanations on this build: the
// browser check over the application paths and PATH, the bundle-id rule of
// the automation check, the fixed texts of every domain and status.
#include <sys/stat.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "halyn/permissions/permissions.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace permissions_test {

namespace hp = halyn_permissions;
using halyn_testing::ScopedEnv;
using halyn_testing::ScratchDir;

void executable(const std::filesystem::path& path) {
  std::ofstream(path) << "#!/bin/sh\n";
  ::chmod(path.c_str(), 0755);
}

bool any_application_browser() {
  for (const char* p : {"/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
                        "/Applications/Chromium.app/Contents/MacOS/Chromium",
                        "/Applications/Microsoft Edge.app/Contents/MacOS/Microsoft Edge",
                        "/Applications/Brave Browser.app/Contents/MacOS/Brave Browser"}) {
    if (std::filesystem::exists(p)) return true;
  }
  return false;
}

TEST(Permissions, DomainsAndStatusNamesInDeclaredOrder) {
  std::string names;
  for (auto d : hp::domains()) names += std::string(hp::domain_name(d)) + ",";
  EXPECT_EQ(names, "browser,contacts,calendar,mail,accessibility,screen_capture,automation,camera,microphone,health_read,");
  EXPECT_EQ(hp::domain_from_name("screen_capture"), hp::Domain::screen_capture);
  EXPECT_EQ(hp::domain_from_name("Browser"), std::nullopt);
  EXPECT_EQ(hp::domain_from_name(""), std::nullopt);
  EXPECT_EQ(hp::status_name(hp::PermissionStatus::signature_changed), "signature_changed");
}

TEST(Permissions, BrowserCheckLooksOnEachPathEntryInOrder) {
  if (any_application_browser()) GTEST_SKIP() << "a browser is installed under /Applications";
  ScratchDir first;
  ScratchDir second;
  ScratchDir dangling;
  std::filesystem::create_symlink(dangling.path() / "missing", dangling.path() / "chromium");
  executable(second.path() / "chromium-browser");
  struct Case {
    const char* name;
    std::optional<std::string> path;
    hp::PermissionStatus expected;
  };
  const Case cases[] = {
      {"no PATH", std::nullopt, hp::PermissionStatus::denied},
      {"empty entries only", "::", hp::PermissionStatus::denied},
      {"nothing there", first.path().string(), hp::PermissionStatus::denied},
      {"a link to nothing", dangling.path().string(), hp::PermissionStatus::denied},
      {"a later entry", first.path().string() + ":" + second.path().string(), hp::PermissionStatus::granted},
  };
  for (const auto& c : cases) {
    ScopedEnv path("PATH", c.path);
    EXPECT_EQ(hp::status_with(hp::Domain::browser, {}), c.expected) << c.name;
  }
}

TEST(Permissions, ChecksWithoutAFrameworkNeverReadDenied) {
  struct Case {
    hp::Domain domain;
    std::optional<std::string> target;
    hp::PermissionStatus expected;
  };
  const Case cases[] = {
      {hp::Domain::mail, {}, hp::PermissionStatus::not_applicable},
      {hp::Domain::accessibility, {}, hp::PermissionStatus::not_determined},
      {hp::Domain::screen_capture, {}, hp::PermissionStatus::not_determined},
      {hp::Domain::automation, {}, hp::PermissionStatus::not_determined},
      {hp::Domain::automation, "", hp::PermissionStatus::not_determined},
      {hp::Domain::automation, "com.apple.Mail", hp::PermissionStatus::not_determined},
      {hp::Domain::contacts, {}, hp::PermissionStatus::not_determined},
      {hp::Domain::calendar, {}, hp::PermissionStatus::not_determined},
      {hp::Domain::health_read, {}, hp::PermissionStatus::not_determined},
  };
  for (const auto& c : cases) {
    hp::Context context;
    if (c.target) context = context.with_target(*c.target);
    EXPECT_EQ(hp::status_with(c.domain, context), c.expected) << hp::domain_name(c.domain);
  }
}

TEST(Permissions, ExplanationsFollowTheStatusThenTheDomain) {
  struct Case {
    hp::Domain domain;
    hp::PermissionStatus status;
    std::string message_start;
    std::optional<std::string> remediation_start;
  };
  const Case cases[] = {
      {hp::Domain::camera, hp::PermissionStatus::granted, "Granted.", std::nullopt},
      {hp::Domain::browser, hp::PermissionStatus::not_applicable, "Not applicable on macOS.", std::nullopt},
      {hp::Domain::mail, hp::PermissionStatus::not_applicable, "Not applicable on macOS.", std::nullopt},
      {hp::Domain::contacts, hp::PermissionStatus::restart_required, "Access was granted, but",
       "Quit and relaunch the app holding this HalynRuntime."},
      {hp::Domain::contacts, hp::PermissionStatus::signature_changed, "The binary signature changed",
       "Clear the stale grant with tccutil"},
      {hp::Domain::browser, hp::PermissionStatus::denied,
       "Browser automation depends on a Chrome/Chromium binary being installed and launchable.",
       "Install Google Chrome (or any Chromium build) and ensure it is in /Applications or on PATH."},
      {hp::Domain::calendar, hp::PermissionStatus::restricted, "macOS Calendar permission is required.",
       "System Settings → Privacy & Security → Calendar → enable access."},
      {hp::Domain::automation, hp::PermissionStatus::not_determined,
       "macOS Automation permission is per (caller, target app) pair.", "System Settings → Privacy & Security → Automation"},
      {hp::Domain::health_read, hp::PermissionStatus::denied, "macOS HealthKit read access requires",
       "From your app, call the HealthKit authorization API"},
  };
  for (const auto& c : cases) {
    const auto e = hp::explanation(c.domain, c.status);
    EXPECT_TRUE(e.message.starts_with(c.message_start)) << e.message;
    EXPECT_EQ(e.remediation.has_value(), c.remediation_start.has_value()) << e.message;
    if (e.remediation && c.remediation_start) EXPECT_TRUE(e.remediation->starts_with(*c.remediation_start)) << *e.remediation;
  }
  auto mail = hp::explain_with(hp::Domain::mail, {});
  ASSERT_TRUE(mail.has_value());
  EXPECT_EQ(mail->status, hp::PermissionStatus::not_applicable);
  EXPECT_EQ(mail->message, "Not applicable on macOS.");
}

}  // namespace permissions_test
