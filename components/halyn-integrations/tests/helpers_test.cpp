// The Swift helper apps and the calendar and contacts operations over them,
// against doubles of swiftc and codesign (tests/support/fake_macos_tool.py):
// the swiftc double checks that the source and the Info.plist it is given
// exist and writes, at "-o", a replay executable that answers the helper's
// runs from the test's fixture. Everything goes through the real process and
// file layers; the helper cache and the temporary directory are the test's.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "halyn/core/datetime.hpp"
#include "halyn/core/env.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/process.hpp"
#include "halyn/integrations/calendar/backend.hpp"
#include "halyn/integrations/contacts/backend.hpp"
#include "halyn/integrations/helpers.hpp"
#include "halyn/integrations/mail/records.hpp"
#include "halyn/integrations/messages/records.hpp"
#include "halyn/testing/fake_macos_tool.hpp"
#include "halyn/testing/file_fixtures.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"
#include "halyn/testing/test_daemon.hpp"

namespace helpers_test {

namespace json = halyn_core::json;
namespace helpers = halyn_integrations::helpers;
namespace calendar = halyn_integrations::calendar;
namespace contacts = halyn_integrations::contacts;
using halyn_testing::FakeMacosTool;
using halyn_testing::ScopedEnv;
using halyn_testing::ScratchDir;

std::vector<json::Json> runs_of(const std::vector<std::string>& lines) {
  std::vector<json::Json> runs;
  for (const auto& line : lines) runs.push_back(*json::read<json::Json>(line));
  return runs;
}

// The doubles, a helper directory and a temporary directory of the test's
// own; `replay` scripts what the compiled helper answers.
struct Fixture {
  FakeMacosTool swiftc{"swiftc"};
  FakeMacosTool codesign{"codesign"};
  ScratchDir root;
  ScratchDir temporary;
  ScopedEnv tmpdir{"TMPDIR", temporary.path().string()};
  ScopedEnv helper_dir{"HALYN_NATIVE_HELPER_DIR", (root.path() / "helpers").string()};

  explicit Fixture(const std::string& compile_extra = "") {
    swiftc.script(fmt::format(
        R"([{{"require_files":[0,-1],"write_replay":{{"script":"{}","log":"{}"}},)"
        R"("log_env":["SWIFT_MODULE_CACHE_PATH","CLANG_MODULE_CACHE_PATH"]{}}}])",
        replay_script().string(), replay_log().string(), compile_extra));
    replay("[]");
  }
  std::filesystem::path replay_script() const { return swiftc.dir().path() / "replay.json"; }
  std::filesystem::path replay_log() const { return swiftc.dir().path() / "replay.jsonl"; }
  void replay(const std::string& answers) const { std::ofstream(replay_script()) << answers; }
  std::vector<json::Json> helper_runs() const { return runs_of(halyn_testing::read_lines(replay_log())); }
  std::filesystem::path base() const { return root.path() / "helpers"; }
};

template <class T>
std::string text_of(const halyn_integrations::IntegrationResult<T>& result) {
  if (!result) return "error: " + result.error().message;
  return json::write(json::to_value(*result));
}

TEST(HelperKey, TheDigestIsSipHashOfTheSourceAndAClosingByte) {
  struct Case {
    std::string data;
    std::string digest;
  };
  // The values CPython 3.11 gives `hash(data + b"\xff")` under PYTHONHASHSEED=0.
  const Case cases[] = {{"", "30406ea523c53def"},
                        {"abcdefg", "2295ef44bd078ae9"},
                        {"abcdefgh", "5cd7657fa7f96c16"},
                        {"abcdefghi", "c8ebc5efcb27092d"}};
  for (const auto& c : cases) EXPECT_EQ(helpers::source_digest(c.data), c.digest) << c.data;

  ScratchDir dir;
  halyn_testing::write_file(dir / "source.swift", std::string(helpers::eventkit_helper().source));
  halyn_core::ProcessSpec spec;
  spec.argv = {halyn_testing::python_interpreter(), "-c",
               "import sys; d = open(sys.argv[1], 'rb').read(); print('%016x' % (hash(d + b'\\xff') & (2**64 - 1)))",
               (dir / "source.swift").string()};
  spec.environment.set["PYTHONHASHSEED"] = "0";
  auto ran = halyn_core::default_process_runner().run_blocking(std::move(spec));
  ASSERT_TRUE(ran && ran->status.success());
  EXPECT_EQ(helpers::source_digest(helpers::eventkit_helper().source) + "\n", ran->standard_output.bytes);
  EXPECT_EQ(helpers::cache_key(helpers::eventkit_helper()),
            "v6-" + helpers::source_digest(helpers::eventkit_helper().source));
  EXPECT_EQ(helpers::cache_key(helpers::contacts_helper()), "v4");
}

TEST(HelperPaths, TheBaseIsTheOverrideElseTheHomeLibraryElseTheTemporaryDirectory) {
  ScratchDir temporary;
  ScopedEnv tmpdir("TMPDIR", temporary.path().string());
  const std::string key = helpers::cache_key(helpers::eventkit_helper());
  struct Case {
    std::optional<std::string> override_dir;
    std::optional<std::string> home;
    std::filesystem::path base;
    bool shared;
  };
  const Case cases[] = {
      {"/x/helpers", "/home/u", "/x/helpers", false},
      {"", "/home/u", "", false},
      {std::nullopt, "/home/u", "/home/u/Library/Application Support/HALYN/NativeHelpers", false},
      {std::nullopt, std::nullopt, temporary.path() / "halyn-native-helpers", true},
  };
  for (const auto& c : cases) {
    ScopedEnv override_dir("HALYN_NATIVE_HELPER_DIR", c.override_dir);
    ScopedEnv home("HOME", c.home);
    const auto base = helpers::base_directory();
    EXPECT_EQ(base.path, c.base);
    EXPECT_EQ(base.shared, c.shared);
    const auto paths = helpers::helper_paths(helpers::eventkit_helper(), base.path);
    EXPECT_EQ(paths.bundle, c.base / ("HALYN EventKit Helper " + key + ".app"));
    EXPECT_EQ(paths.executable, paths.bundle / "Contents/MacOS/HALYN EventKit Helper");
    EXPECT_EQ(paths.info_plist, paths.bundle / "Contents/Info.plist");
    EXPECT_EQ(paths.source, c.base / ("halyn-eventkit-helper-" + key + ".swift"));
    EXPECT_EQ(paths.entitlements, c.base / ("halyn-eventkit-helper-" + key + ".entitlements"));
  }
  EXPECT_EQ(helpers::helper_paths(helpers::contacts_helper(), "/b").bundle, "/b/HALYN Contacts Helper v4.app");
  EXPECT_EQ(helpers::helper_paths(helpers::contacts_helper(), "/b").source, "/b/halyn-contacts-helper-v4.swift");
}

TEST(HelperBundle, InfoPlistAndEntitlementsAreTheExactTexts) {
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n";
  EXPECT_EQ(helpers::info_plist_text(helpers::eventkit_helper()),
            head +
                "  <key>CFBundleIdentifier</key>\n  <string>com.ostrel.halyn.eventkit-helper</string>\n"
                "  <key>CFBundleExecutable</key>\n  <string>HALYN EventKit Helper</string>\n"
                "  <key>CFBundleName</key>\n  <string>HALYN EventKit Helper</string>\n"
                "  <key>CFBundlePackageType</key>\n  <string>APPL</string>\n"
                "  <key>CFBundleShortVersionString</key>\n  <string>0.9.0</string>\n"
                "  <key>CFBundleVersion</key>\n  <string>1</string>\n"
                "  <key>NSCalendarsUsageDescription</key>\n"
                "  <string>HALYN reads calendars when an agent uses the calendar capability.</string>\n"
                "  <key>NSCalendarsFullAccessUsageDescription</key>\n"
                "  <string>HALYN reads calendars when an agent uses the calendar capability.</string>\n"
                "</dict>\n</plist>\n");
  EXPECT_EQ(helpers::info_plist_text(helpers::contacts_helper()),
            head +
                "  <key>CFBundleIdentifier</key>\n  <string>com.ostrel.halyn.contacts-helper</string>\n"
                "  <key>CFBundleExecutable</key>\n  <string>HALYN Contacts Helper</string>\n"
                "  <key>CFBundleName</key>\n  <string>HALYN Contacts Helper</string>\n"
                "  <key>CFBundlePackageType</key>\n  <string>APPL</string>\n"
                "  <key>CFBundleShortVersionString</key>\n  <string>0.9.0</string>\n"
                "  <key>CFBundleVersion</key>\n  <string>1</string>\n"
                "  <key>NSContactsUsageDescription</key>\n"
                "  <string>HALYN reads contacts when an agent uses the contacts capability.</string>\n"
                "</dict>\n</plist>\n");
  EXPECT_EQ(helpers::entitlements_text(helpers::eventkit_helper()),
            head + "  <key>com.apple.security.personal-information.calendars</key>\n  <true/>\n</dict>\n</plist>\n");
  EXPECT_EQ(helpers::entitlements_text(helpers::contacts_helper()),
            head + "  <key>com.apple.security.personal-information.addressbook</key>\n  <true/>\n</dict>\n</plist>\n");
}

TEST(HelperCache, TheHelperIsBuiltOnceSignedAndRebuiltWhenItsExecutableIsGone) {
  Fixture f;
  f.replay(R"([{"stdout":"{\"available\":true,\"backend\":\"eventkit\",\"calendars\":[]}"}])");
  const auto paths = helpers::helper_paths(helpers::eventkit_helper(), f.base());
  const std::string listed = R"({"available":true,"backend":"eventkit","calendars":[],"reason":null})";
  EXPECT_EQ(text_of(calendar::list_calendars()), listed);
  EXPECT_EQ(text_of(calendar::list_calendars()), listed);
  EXPECT_EQ(f.swiftc.log().size(), 1u);
  EXPECT_EQ(f.codesign.log().size(), 1u);
  std::filesystem::remove(paths.executable);
  EXPECT_EQ(text_of(calendar::list_calendars()), listed);
  EXPECT_EQ(f.swiftc.log().size(), 2u);

  auto compile = runs_of(f.swiftc.log()).back();
  auto argv = compile["argv"].get<std::vector<std::string>>();
  ASSERT_EQ(argv.size(), 11u);
  EXPECT_EQ(argv[0], paths.source.string());
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()),
            (std::vector<std::string>{"-o", argv[2], "-Xlinker", "-sectcreate", "-Xlinker", "__TEXT", "-Xlinker",
                                      "__info_plist", "-Xlinker", argv[10]}));
  EXPECT_TRUE(argv[10].ends_with(".app/Contents/Info.plist"));
  EXPECT_TRUE(argv[2].ends_with("/HALYN EventKit Helper " + helpers::cache_key(helpers::eventkit_helper()) +
                                ".app/Contents/MacOS/HALYN EventKit Helper"));
  EXPECT_EQ(compile["env"]["SWIFT_MODULE_CACHE_PATH"], (f.temporary.path() / "halyn-swift-module-cache").string());
  EXPECT_EQ(compile["env"]["CLANG_MODULE_CACHE_PATH"], (f.temporary.path() / "halyn-clang-module-cache").string());
  auto sign = runs_of(f.codesign.log()).back()["argv"].get<std::vector<std::string>>();
  ASSERT_EQ(sign.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(sign.begin(), sign.begin() + 5),
            (std::vector<std::string>{"--force", "--sign", "-", "--entitlements", paths.entitlements.string()}));
  EXPECT_TRUE(sign[5].ends_with(paths.bundle.filename().string()));

  EXPECT_EQ(halyn_testing::read_file(paths.source), std::string(helpers::eventkit_helper().source));
  EXPECT_EQ(halyn_testing::read_file(paths.entitlements), helpers::entitlements_text(helpers::eventkit_helper()));
  EXPECT_EQ(halyn_testing::read_file(paths.info_plist), helpers::info_plist_text(helpers::eventkit_helper()));
  EXPECT_EQ(halyn_testing::mode_of(f.base()), 0700u);
  EXPECT_EQ(halyn_testing::mode_of(paths.bundle), 0700u);
  // Only the bundle and its two files: no staging directory is left.
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(f.base())) entries.push_back(entry.path().filename());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{paths.bundle.filename(), paths.entitlements.filename(),
                                               paths.source.filename()}));
  auto runs = f.helper_runs();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0]["argv"], (json::Json{"calendars"}));
}

TEST(HelperCache, AFailedSignLeavesNothingAtTheFinalPathAndTheNextCallBuildsAgain) {
  Fixture f;
  const auto paths = helpers::helper_paths(helpers::eventkit_helper(), f.base());
  struct Case {
    const char* answer;
    const char* message;
  };
  const Case cases[] = {
      {R"([{"signal":9}])", "integration backend error: eventkit helper codesign failed with status signal: 9 (SIGKILL)"},
      {R"([{"exit":3}])", "integration backend error: eventkit helper codesign failed with status exit status: 3"},
  };
  for (const auto& c : cases) {
    f.codesign.script(c.answer);
    EXPECT_EQ(text_of(calendar::list_calendars()), std::string("error: ") + c.message);
    EXPECT_FALSE(std::filesystem::exists(paths.bundle)) << c.message;
  }
  EXPECT_EQ(f.swiftc.log().size(), 2u);
  EXPECT_TRUE(f.helper_runs().empty());
  f.codesign.script("[]");
  f.replay(R"([{"stdout":"{\"available\":true,\"backend\":\"eventkit\",\"calendars\":[]}"}])");
  EXPECT_TRUE(calendar::list_calendars().has_value());
  EXPECT_EQ(f.swiftc.log().size(), 3u);
}

TEST(HelperCache, BuildAndRunFailuresSayWhichStepFailed) {
  struct Case {
    const char* what;
    std::string compile_extra;
    const char* replay;
    std::string expected;
  };
  const Case cases[] = {
      {"compile fails", R"(,"exit":1)", "[]",
       "error: integration backend error: eventkit helper compile failed with status exit status: 1"},
      {"helper fails", "", R"([{"stderr":"oops\n","exit":3}])", "error: integration backend error: eventkit swift failed: oops"},
      {"helper prints nothing", "", "[]",
       "error: integration backend error: eventkit json: EOF while parsing a value at line 1 column 0"},
      {"helper prints too much", "", R"([{"stdout":"{\"available\":true,\"backend\":\"eventkit\",\"calendars\":[]} x"}])",
       "error: integration backend error: eventkit json: trailing characters at line 1 column 56"},
  };
  for (const auto& c : cases) {
    Fixture f(c.compile_extra);
    f.replay(c.replay);
    EXPECT_EQ(text_of(calendar::list_calendars()), c.expected) << c.what;
  }
}

TEST(HelperCache, ASharedBaseOrModuleCacheOfAnotherUserIsRefused) {
  Fixture f;
  ScopedEnv no_override("HALYN_NATIVE_HELPER_DIR", nullptr);
  ScopedEnv no_home("HOME", nullptr);
  const auto shared = f.temporary.path() / "halyn-native-helpers";
  std::filesystem::create_directory(shared);
  if (::chown(shared.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "cannot give a directory to another user here";
  EXPECT_EQ(text_of(calendar::list_calendars()),
            fmt::format("error: integration backend error: helper cache: {} is not a private directory owned by the "
                        "current user",
                        shared.string()));
  EXPECT_EQ(calendar::authorization_status(), "unknown");
  EXPECT_TRUE(f.swiftc.log().empty());
  std::filesystem::remove(shared);
  ScratchDir elsewhere(f.root.path());
  std::filesystem::create_directory_symlink(elsewhere.path(), f.temporary.path() / "halyn-swift-module-cache");
  EXPECT_EQ(text_of(contacts::list_containers()),
            fmt::format("error: integration backend error: helper cache: {} is not a private directory owned by the "
                        "current user",
                        (f.temporary.path() / "halyn-swift-module-cache").string()));
  EXPECT_TRUE(f.swiftc.log().empty());
}

TEST(HelperRun, AHelperPastItsDeadlineIsStoppedAndTheStatusIsUnknown) {
  Fixture f;
  f.replay(R"([{"stdout":"{\"status\":\"granted\"}","once":true},{"sleep":60}])");
  EXPECT_EQ(calendar::authorization_status(), "granted");
  ScopedEnv deadline("HALYN_TEST_CHILD_DEADLINE_MS", "300");
  EXPECT_EQ(text_of(calendar::list_calendars()),
            "error: integration backend error: eventkit swift timed out after 300ms");
  auto sink = std::make_shared<halyn_core::log::CapturingSink>();
  auto previous = halyn_core::log::set_sink(sink);
  EXPECT_EQ(calendar::authorization_status(), "unknown");
  halyn_core::log::set_sink(previous);
  auto events = sink->find("halyn_integrations::calendar::backend", "calendar auth-status helper failed; reporting unknown");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, halyn_core::log::Level::debug);
  EXPECT_EQ(*events[0].field("error"), "integration backend error: eventkit swift timed out after 300ms");
  for (const auto& run : f.helper_runs()) EXPECT_TRUE(halyn_core::process_group_is_empty(run["pid"].get<pid_t>()));
}

TEST(CalendarOperations, RequestsGoToTheHelperAsArgumentsAndCompactJson) {
  Fixture f;
  f.replay(R"([{"argv_prefix":["events"],"stdout":"{\"available\":true,\"backend\":\"eventkit\",\"events\":[]}"},)"
           R"({"stdout":"{\"ok\":false,\"reason\":\"event_not_found\"}"}])");
  auto start = *halyn_core::DateTime::parse("2025-03-01T09:00:00+01:00");
  auto end = *halyn_core::DateTime::parse("2025-03-01T10:00:00Z");
  calendar::EventCreateInput create{"cal-1", "Standup", start, end, false, std::nullopt, "Room 4", std::nullopt};
  EXPECT_EQ(text_of(calendar::create_event(create)), R"({"event":null,"ok":false,"reason":"event_not_found"})");
  calendar::EventUpdateInput update;
  update.event_id = "ev-1";
  EXPECT_TRUE(calendar::update_event(update));
  EXPECT_TRUE(calendar::delete_event("ev 1/2"));
  auto fraction = *halyn_core::DateTime::parse("2025-03-01T08:00:00.250Z");
  EXPECT_TRUE(calendar::list_events(fraction, end, {}));
  EXPECT_TRUE(calendar::list_events(start, end, {"a", "b"}));
  EXPECT_TRUE(calendar::list_events(start, *halyn_core::DateTime::parse("2025-03-01T10:00:00.123456Z"), {}));
  auto runs = f.helper_runs();
  ASSERT_EQ(runs.size(), 6u);
  EXPECT_EQ(runs[0]["argv"], (json::Json{"create", R"({"calendar_id":"cal-1","title":"Standup","start":)"
                                                   R"("2025-03-01T08:00:00Z","end":"2025-03-01T10:00:00Z",)"
                                                   R"("all_day":false,"notes":null,"location":"Room 4","url":null})"}));
  EXPECT_EQ(runs[1]["argv"], (json::Json{"update", R"({"event_id":"ev-1","title":null,"start":null,"end":null,)"
                                                   R"("all_day":null,"notes":null,"location":null,"url":null})"}));
  EXPECT_EQ(runs[2]["argv"], (json::Json{"delete", "ev 1/2"}));
  EXPECT_EQ(runs[3]["argv"], (json::Json{"events", "2025-03-01T08:00:00.250+00:00", "2025-03-01T10:00:00+00:00"}));
  EXPECT_EQ(runs[4]["argv"],
            (json::Json{"events", "2025-03-01T08:00:00+00:00", "2025-03-01T10:00:00+00:00", "a", "b"}));
  EXPECT_EQ(runs[5]["argv"][2], "2025-03-01T10:00:00.123456+00:00");
}

TEST(CalendarOperations, RepliesWithOmittedKeysReadAndGoToPythonAsTheRecordsSay) {
  Fixture f;
  f.replay(R"([{"stdout":"{\"available\":true,\"backend\":\"eventkit\",\"events\":[{\"id\":\"e1\",)"
           R"(\"calendar_id\":\"c1\",\"title\":\"T\",\"start\":\"2026-03-01T09:00:00Z\",)"
           R"(\"end\":\"2026-03-01T10:00:00Z\",\"attendees\":[{\"is_current_user\":true}],\"status\":\"none\"}]}",)"
           R"("once":true},)"
           R"({"stdout":"{\"available\":false,\"backend\":\"eventkit\",\"calendars\":[],)"
           R"(\"reason\":\"Calendar permission is denied\"}"}])");
  auto start = *halyn_core::DateTime::parse("2026-03-01T00:00:00Z");
  EXPECT_EQ(text_of(calendar::list_events(start, start, {})),
            R"({"available":true,"backend":"eventkit","events":[{"all_day":false,"attendees":[{"is_current_user":true}],)"
            R"("calendar_id":"c1","end":"2026-03-01T10:00:00Z","id":"e1","location":null,"notes":null,)"
            R"("start":"2026-03-01T09:00:00Z","status":"none","title":"T"}],"reason":null})");
  EXPECT_EQ(text_of(calendar::list_calendars()),
            R"({"available":false,"backend":"eventkit","calendars":[],"reason":"Calendar permission is denied"})");
}

TEST(ContactsOperations, TheSearchPassesItsArgumentsAndTheReplyThrough) {
  Fixture f;
  std::string contacts;
  for (int n = 0; n < 50; ++n) {
    contacts += fmt::format(R"({}{{\"id\":\"p{}\",\"display_name\":\"Ann {}\"}})", n ? "," : "", n, n);
  }
  f.replay(fmt::format(R"([{{"stdout":"{{\"available\":true,\"backend\":\"contacts_framework\",\"contacts\":[{}],)"
                       R"(\"total\":120}}","once":true}},{{"stdout":"{{\"available\":true,\"backend\":\"contacts_framework\",)"
                       R"(\"containers\":[{{\"id\":\"c1\",\"name\":\"iCloud\"}}]}}"}}])",
                       contacts));
  auto listing = contacts::list_contacts("Ann", {"c1", "c2"}, 50);
  ASSERT_TRUE(listing) << listing.error().message;
  EXPECT_EQ(listing->total, 120u);
  EXPECT_EQ(listing->contacts.size(), 50u);
  EXPECT_TRUE(listing->contacts[0].emails.empty());
  EXPECT_EQ(text_of(contacts::list_containers()),
            R"({"available":true,"backend":"contacts_framework","containers":[{"id":"c1","name":"iCloud","source":null}],"reason":null})");
  auto runs = f.helper_runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0]["argv"], (json::Json{"contacts", "Ann", "50", "c1", "c2"}));
  EXPECT_EQ(runs[1]["argv"], (json::Json{"containers"}));
  // The Contacts helper has its own bundle, always keyed "v4".
  EXPECT_TRUE(std::filesystem::exists(f.base() / "HALYN Contacts Helper v4.app/Contents/MacOS/HALYN Contacts Helper"));
}

// Run by ConcurrentFirstBuilds in a child process of this binary.
TEST(HelperCache, RaceChild) {
  if (!halyn_core::env_value("HALYN_HELPER_RACE_CHILD")) GTEST_SKIP() << "run by ConcurrentFirstBuilds";
  auto listed = calendar::list_calendars();
  ASSERT_TRUE(listed) << listed.error().message;
}

TEST(HelperCache, ConcurrentFirstBuildsInTwoProcessesBothSucceedWithOneBundle) {
  // The compile takes a while, so that both processes are building at once.
  Fixture f(R"(,"sleep":1)");
  f.replay(R"([{"stdout":"{\"available\":true,\"backend\":\"eventkit\",\"calendars\":[]}"}])");
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  std::vector<halyn_core::ProcessResult> results(2);
  std::vector<std::thread> children;
  for (auto& result : results) {
    children.emplace_back([&result, &self] {
      halyn_core::ProcessSpec spec;
      spec.argv = {self.string(), "--gtest_filter=HelperCache.RaceChild"};
      spec.environment.set["HALYN_HELPER_RACE_CHILD"] = "1";
      result = halyn_core::default_process_runner().run_blocking(std::move(spec));
    });
  }
  for (auto& child : children) child.join();
  for (const auto& result : results) {
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->status.success()) << result->standard_output.bytes;
  }
  EXPECT_EQ(f.helper_runs().size(), 2u);
  std::size_t bundles = 0;
  for (const auto& entry : std::filesystem::directory_iterator(f.base())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
    bundles += entry.path().extension() == ".app";
  }
  EXPECT_EQ(bundles, 1u);
}

TEST(HelperCache, WithoutTheToolsTheCompilerIsNamed) {
  if (std::filesystem::exists("/usr/bin/swiftc")) GTEST_SKIP() << "this system has swiftc";
  ScratchDir root;
  ScratchDir temporary;
  ScopedEnv tmpdir("TMPDIR", temporary.path().string());
  ScopedEnv helper_dir("HALYN_NATIVE_HELPER_DIR", (root.path() / "helpers").string());
  ScopedEnv no_swiftc("HALYN_TEST_SWIFTC_TOOL", nullptr);
  EXPECT_EQ(text_of(calendar::list_calendars()),
            "error: integration backend error: swiftc: No such file or directory (os error 2)");
  EXPECT_EQ(calendar::authorization_status(), "unknown");
}

TEST(AccountConversions, OnlyAccountsServingMailOrMessagesAreKept) {
  using halyn_accounts::AccountInfo;
  const std::vector<AccountInfo> accounts = {
      {"a", "icloud", "iCloud", "A1", {"calendar", "mail"}, true},
      {"b", "google", "Gmail", std::nullopt, {"mail"}, false},
      {"c", "other", "Chat", "C1", {"messages"}, false},
      {"d", "other", "Mailish", "D1", {"mailbox", "Mail"}, true},
  };
  EXPECT_EQ(json::write(halyn_integrations::mail::mail_accounts(accounts)),
            R"([{"id":"a","address":"A1","display_name":"iCloud","provider_hint":"icloud"},)"
            R"({"id":"b","address":"Gmail","display_name":"Gmail","provider_hint":"google"}])");
  EXPECT_EQ(json::write(halyn_integrations::messages::message_services(accounts)),
            R"([{"id":"c","name":"Chat","service_type":"other","enabled":false}])");
}

}  // namespace helpers_test
