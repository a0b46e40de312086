// Launching, profiles, the sandbox switch, shutdown and release: against the
// fake browser where a launch path must be steered, against a real headless
// Chromium where its own behaviour is the point.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "chromium_fixtures.hpp"
#include "halyn/core/log.hpp"
#include "halyn/testing/other_user.hpp"
#include "halyn/testing/process_watch.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace chromium_launch_test {

namespace fs = std::filesystem;
using namespace chromium_fixtures;
using halyn_testing::eventually;
using halyn_testing::ScopedEnv;
using halyn_testing::ScratchDir;

constexpr std::string_view kTarget = "halyn_browser::chromium";
constexpr std::string_view kClaimRefused =
    "another browser in this process already holds this Chromium profile; launching against a throwaway profile "
    "instead — this browser starts signed out";
constexpr std::string_view kProfileInUse =
    "another process already holds this Chromium profile; relaunching against a throwaway profile — this browser "
    "starts signed out";
constexpr std::string_view kSandboxOff = "Chromium's own sandbox is switched off because this process runs as root";

bool has(const Json& argv, std::string_view argument) {
  return std::any_of(argv.begin(), argv.end(), [&](const Json& a) { return a.get<std::string>() == argument; });
}
bool has_prefix(const Json& argv, std::string_view prefix) {
  return std::any_of(argv.begin(), argv.end(), [&](const Json& a) { return a.get<std::string>().starts_with(prefix); });
}

// This test program, as another program that runs it sees it.
std::string this_program() { return fs::read_symlink("/proc/self/exe").string(); }

halyn_browser::LaunchTuning fake_tuning() { return {.chrome_executable = fake_chromium()}; }

// Launches the fake browser with `config`; the launch's result.
halyn_browser::BrowserResult<Backend> launch_fake(const Json& config, halyn_browser::LaunchOptions options = {},
                                                  halyn_browser::LaunchTuning tuning = fake_tuning()) {
  ScopedEnv env("HALYN_FAKE_CHROMIUM", halyn_core::json::write(config));
  tuning.endpoint_timeout = kTestEndpointLimit;
  tuning.record_commands = true;
  return run(halyn_browser::launch_with_tuning(std::move(options), std::move(tuning)));
}

// The ids of the live processes of the process group `group`.
std::vector<pid_t> group_members(pid_t group) {
  std::vector<pid_t> members;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = halyn_testing::read_proc_file(entry.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    long parent, process_group;
    if (!(rest >> state >> parent >> process_group)) continue;
    if (process_group == group && state != 'Z') members.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return members;
}

// Socket inodes of the listening TCP sockets of this machine.
std::set<std::string> listening_inodes() {
  std::set<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream lines(halyn_testing::read_proc_file(table));
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::vector<std::string> field;
      for (std::string f; fields >> f;) field.push_back(f);
      if (field.size() > 9 && field[3] == "0A") inodes.insert(field[9]);
    }
  }
  return inodes;
}

// The socket inodes that `pid` holds descriptors on.
std::set<std::string> socket_inodes(pid_t pid) {
  std::set<std::string> inodes;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd", ec)) {
    std::string target = fs::read_symlink(entry.path(), ec).string();
    if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  return inodes;
}

TEST(ChromiumLaunch, TheCommandLineHoldsThePipeTheQuietDefaultsAndTheSandboxSwitchOfThisUser) {
  ScratchDir scratch;
  const fs::path record = scratch / "record.jsonl";
  halyn_core::log::ScopedCapture capture;
  auto backend = launch_fake(Json{{"record", record.string()}});
  ASSERT_TRUE(backend) << backend.error().message;
  auto lines = records(record);
  ASSERT_EQ(lines.size(), 1u);
  const Json& argv = lines[0]["argv"];
  EXPECT_EQ(lines[0]["fds"], Json::array({0, 1, 2, 3, 4}));
  EXPECT_TRUE(has(argv, "--remote-debugging-pipe"));
  EXPECT_FALSE(has_prefix(argv, "--remote-debugging-port"));
  for (std::string_view quiet : {"--no-first-run", "--disable-background-networking", "--disable-component-update",
                                 "--disable-sync", "--disable-gpu", "--headless=new", "--window-size=1280,720"}) {
    EXPECT_TRUE(has(argv, quiet)) << quiet;
  }
  const bool root = ::geteuid() == 0;
  EXPECT_EQ(has(argv, "--no-sandbox"), root);
  EXPECT_EQ(has(argv, "--disable-setuid-sandbox"), root);
  EXPECT_EQ(capture.sink().find(kTarget, kSandboxOff).size(), root ? 1u : 0u);
  if (root) EXPECT_EQ(*capture.sink().find(kTarget, kSandboxOff)[0].field("reason"), "running as root");
}

// Runs the case above as another user: the test program again, under
// setpriv, with only this case selected. The program and the fake browser
// run from copies in a directory that user can reach, since the tree may lie
// below one that only its owner can pass.
TEST(ChromiumLaunch, AsAnotherUserChromiumKeepsItsOwnSandbox) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  auto setpriv = halyn_core::find_program("setpriv");
  if (!setpriv) GTEST_SKIP() << "setpriv (util-linux) is not installed";
  ScratchDir scratch;
  ::chmod(scratch.path().c_str(), 0777);
  if (auto stop = halyn_testing::unreachable_by_others(scratch.path())) {
    GTEST_SKIP() << "another user cannot reach the temporary directory: " << *stop << " stops it";
  }
  const fs::path program = scratch / "program";
  const fs::path support = scratch / "source" / "tests" / "support";
  fs::copy_file(this_program(), program);
  fs::create_directories(support);
  fs::copy_file(fake_chromium(), support / fake_chromium().filename());
  for (const fs::path& made : {program, support / fake_chromium().filename()}) ::chmod(made.c_str(), 0755);
  for (fs::path dir = support; dir != scratch.path(); dir = dir.parent_path()) ::chmod(dir.c_str(), 0755);
  auto ran = halyn_core::default_process_runner().run_blocking(halyn_core::ProcessSpec{
      .argv = {setpriv->string(), "--reuid=65534", "--regid=65534", "--clear-groups", program.string(),
               "--gtest_filter=ChromiumLaunch.TheCommandLineHoldsThePipeTheQuietDefaultsAndTheSandboxSwitchOfThisUser"},
      .program = *setpriv,
      .environment = {.set = {{"TMPDIR", scratch.path().string()},
                              {"HALYN_SOURCE_DIR", (scratch / "source").string()}}},
      .working_directory = scratch.path()});
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_TRUE(ran->status.success()) << ran->standard_output.bytes << ran->standard_error.bytes;
  EXPECT_NE(ran->standard_output.bytes.find("[  PASSED  ] 1 test"), std::string::npos) << ran->standard_output.bytes;
}

TEST(ChromiumLaunch, HeadedRunsGetAWindowAndNoHeadlessSwitch) {
  ScratchDir scratch;
  const fs::path record = scratch / "record.jsonl";
  auto backend = launch_fake(Json{{"record", record.string()}}, {.headless = false});
  ASSERT_TRUE(backend) << backend.error().message;
  const Json argv = records(record)[0]["argv"];
  EXPECT_FALSE(has_prefix(argv, "--headless"));
  EXPECT_TRUE(has(argv, "--window-size=1280,720"));
}

TEST(ChromiumLaunch, HeadedUnderXvfb) {
  SKIP_WITHOUT_CHROMIUM();
  if (std::getenv("DISPLAY") == nullptr) {
    auto xvfb = halyn_core::find_program("xvfb-run");
    if (!xvfb) GTEST_SKIP() << "xvfb-run is not installed";
    auto ran = halyn_core::default_process_runner().run_blocking(halyn_core::ProcessSpec{
        .argv = {xvfb->string(), "-a", this_program(), "--gtest_filter=ChromiumLaunch.HeadedUnderXvfb"}});
    ASSERT_TRUE(ran) << ran.error().message;
    EXPECT_TRUE(ran->status.success()) << ran->standard_output.bytes << ran->standard_error.bytes;
    return;
  }
  Backend backend = launch({.headless = false});
  auto& server = halyn_testing::FakeHttp::fresh();
  script_pages(server);
  ASSERT_TRUE(run(backend->navigate(server.http_url() + "/form")));
  EXPECT_EQ(run(backend->get_page_title()), "Form page");
}

TEST(ChromiumLaunch, AnEmptyProfileVariableMeansAThrowawayProfile) {
  ScopedEnv unset("HALYN_BROWSER_PROFILE_DIR", "");
  auto backend = launch_fake(Json::object());
  ASSERT_TRUE(backend) << backend.error().message;
  EXPECT_TRUE((*backend)->uses_throwaway_profile());
  EXPECT_TRUE((*backend)->profile_dir().filename().string().starts_with("halyn-browser-profile-"));
  EXPECT_EQ(fs::status((*backend)->profile_dir()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(ChromiumLaunch, OneProfileDirectoryServesOneBackendOfThisProcessAtATime) {
  ScratchDir scratch;
  const fs::path profile = scratch / "profile";
  halyn_core::log::ScopedCapture capture;
  auto first = launch_fake(Json::object(), {.profile_dir = profile});
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ((*first)->profile_dir(), profile);
  auto second = launch_fake(Json::object(), {.profile_dir = profile});
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE((*second)->uses_throwaway_profile());
  auto warned = capture.sink().find(kTarget, kClaimRefused);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(*warned[0].field("profile_dir"), profile.string());
  first->reset();
  auto third = launch_fake(Json::object(), {.profile_dir = profile});
  ASSERT_TRUE(third) << third.error().message;
  EXPECT_EQ((*third)->profile_dir(), profile);
}

TEST(ChromiumLaunch, AProfileHeldByAnotherChromiumRelaunchesOnceOnAThrowaway) {
  SKIP_WITHOUT_CHROMIUM();
  ScratchDir scratch;
  const fs::path profile = scratch / "held";
  std::vector<std::string> argv{"chromium", "--headless=new", "--disable-gpu", "--user-data-dir=" + profile.string()};
  if (::geteuid() == 0) argv.push_back("--no-sandbox");
  argv.push_back("about:blank");
  auto holder = halyn_core::ChildProcess::start(halyn_core::ChildSpec{.argv = argv, .log_file = scratch / "holder.log"});
  ASSERT_TRUE(holder) << holder.error().message;
  ASSERT_TRUE(eventually([&] { return fs::is_symlink(profile / "SingletonLock"); }));
  halyn_core::log::ScopedCapture capture;
  Backend backend = launch({.profile_dir = profile});
  EXPECT_TRUE(backend->uses_throwaway_profile());
  auto warned = capture.sink().find(kTarget, kProfileInUse);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].field("error")->get<std::string>().find("SingletonLock: File exists (17)"), std::string::npos);
}

TEST(ChromiumLaunch, ALockTextFromTheBrowserRelaunchesExactlyOnce) {
  SKIP_WITHOUT_CHROMIUM();
  ScratchDir scratch;
  const fs::path profile = scratch / "profile";
  const fs::path counter = scratch / "counter";
  auto backend = launch_fake(Json{{"counter", counter.string()},
                                  {"singleton_for", profile.string()},
                                  {"exec_real", halyn_core::find_program("chromium")->string()}},
                             {.profile_dir = profile});
  ASSERT_TRUE(backend) << backend.error().message;
  EXPECT_TRUE((*backend)->uses_throwaway_profile());
  std::ifstream in(counter);
  std::string count;
  in >> count;
  EXPECT_EQ(count, "2");
}

TEST(ChromiumLaunch, LaunchFailuresSayWhatHappened) {
  ScratchDir scratch;
  const fs::path record = scratch / "record.jsonl";
  struct Case {
    std::string name;
    Json config;
    halyn_browser::LaunchTuning tuning;
    std::string starts;
    std::string ends;
  };
  for (const Case& c : std::vector<Case>{
           {"no first page",
            Json{{"answer", "version"}, {"record", record.string()}},
            {.chrome_executable = fake_chromium(), .first_page_timeout = std::chrono::seconds(2)},
            "Browser not available: Chromium opened its DevTools endpoint but did not open its first page within 2s;",
            "own sandbox)"},
           {"exits at start",
            Json{{"stderr", "no display here\n"}, {"exit", 3}},
            fake_tuning(),
            "Browser not available: Failed to launch Chrome: Browser process exited with status exit status: 3 before "
            "websocket URL could be resolved, stderr: ",
            "no display here\n"},
       }) {
    SCOPED_TRACE(c.name);
    auto failed = launch_fake(c.config, {}, c.tuning);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message.starts_with(c.starts)) << failed.error().message;
    EXPECT_TRUE(failed.error().message.ends_with(c.ends)) << failed.error().message;
  }
  // The browser that never opened its page is gone with its group.
  const pid_t pid = records(record)[0]["pid"].get<pid_t>();
  EXPECT_TRUE(eventually([&] { return group_members(pid).empty(); }));
}

TEST(ChromiumLaunch, NoBrowserOnThePathIsAConfigError) {
  ScratchDir empty;
  ScopedEnv path("PATH", empty.path().string());
  auto failed = run(halyn_browser::launch_with_options({}));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("Browser not available: Failed to launch Chrome: Config error: "))
      << failed.error().message;
}

TEST(ChromiumLaunch, AfterShutdownOperationsSayTheBrowserIsGone) {
  SKIP_WITHOUT_CHROMIUM();
  auto& server = halyn_testing::FakeHttp::fresh();
  script_pages(server);
  Backend backend = launch();
  ASSERT_TRUE(run(backend->navigate(server.http_url() + "/form")));
  const pid_t group = *backend->child_pid();
  run(backend->shutdown());
  EXPECT_TRUE(eventually([&] { return group_members(group).empty(); }));
  EXPECT_EQ(run(backend->navigate(server.http_url() + "/form")).error().message, "Browser not available: Browser closed");
  EXPECT_EQ(run(backend->get_page_title()).error().message, "Browser not available: Page closed");
  EXPECT_EQ(backend->get_current_url(), server.http_url() + "/form");
  const std::size_t sent = backend->sent_count();
  run(backend->shutdown());
  EXPECT_EQ(backend->sent_count(), sent);
}

TEST(ChromiumLaunch, ShutdownEndsABrowserWhosePageIsStuck) {
  SKIP_WITHOUT_CHROMIUM();
  auto& server = halyn_testing::FakeHttp::fresh();
  server.script(Json{{"GET /stuck", html("<html><body><p>Stuck</p><script>setTimeout(() => { for (;;) {} }, 50);"
                                         "</script></body></html>")}});
  Backend backend = launch();
  ASSERT_TRUE(run(backend->navigate(server.http_url() + "/stuck")));
  const pid_t group = *backend->child_pid();
  run(backend->shutdown());
  EXPECT_TRUE(eventually([&] { return group_members(group).empty(); }));
}

// Release stops the whole group (renderers and zygotes too), then removes
// the throwaway profile without following the links inside it.
TEST(ChromiumLaunch, ReleaseStopsTheProcessGroupAndRemovesTheThrowawayProfileWithoutFollowingLinks) {
  SKIP_WITHOUT_CHROMIUM();
  auto& server = halyn_testing::FakeHttp::fresh();
  script_pages(server);
  ScratchDir outside;
  const fs::path kept = outside / "kept.txt";
  std::ofstream(kept) << "keep me";
  for (bool shut_down_first : {false, true}) {
    SCOPED_TRACE(shut_down_first ? "after a shutdown" : "without a shutdown");
    Backend backend = launch();
    ASSERT_TRUE(run(backend->navigate(server.http_url() + "/form")));
    const pid_t group = *backend->child_pid();
    const fs::path profile = backend->profile_dir();
    EXPECT_GT(group_members(group).size(), 1u) << "Chromium runs helper processes";
    fs::create_symlink(kept, profile / "planted-link");
    fs::create_directory_symlink(outside.path(), profile / "planted-dir-link");
    if (shut_down_first) run(backend->shutdown());
    backend.reset();
    EXPECT_FALSE(fs::exists(fs::symlink_status(profile)));
    EXPECT_TRUE(eventually([&] { return group_members(group).empty(); }));
    std::ifstream in(kept);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "keep me");
  }
}

// A helper that would outlive its browser (the fake's `sleep`) goes with
// the group, with a shutdown or without one.
TEST(ChromiumLaunch, ReleaseStopsHelpersThatOutliveTheBrowserProcess) {
  for (bool shut_down_first : {false, true}) {
    SCOPED_TRACE(shut_down_first ? "after a shutdown" : "without a shutdown");
    auto backend = launch_fake(Json{{"helper", true}});
    ASSERT_TRUE(backend) << backend.error().message;
    const pid_t group = *(*backend)->child_pid();
    ASSERT_TRUE(eventually([&] { return group_members(group).size() == 2; }));
    if (shut_down_first) run((*backend)->shutdown());
    backend->reset();
    EXPECT_TRUE(eventually([&] { return group_members(group).empty(); }));
  }
}

TEST(ChromiumLaunch, TheBrowserListensOnNoTcpPort) {
  SKIP_WITHOUT_CHROMIUM();
  auto& server = halyn_testing::FakeHttp::fresh();
  script_pages(server);
  Backend backend = launch();
  ASSERT_TRUE(run(backend->navigate(server.http_url() + "/form")));
  const pid_t group = *backend->child_pid();
  const std::string cmdline = halyn_testing::read_proc_file("/proc/" + std::to_string(group) + "/cmdline");
  EXPECT_NE(cmdline.find("--remote-debugging-pipe"), std::string::npos);
  EXPECT_EQ(cmdline.find("--remote-debugging-port"), std::string::npos);
  const auto listening = listening_inodes();
  for (pid_t member : group_members(group)) {
    for (const std::string& inode : socket_inodes(member)) {
      EXPECT_FALSE(listening.contains(inode)) << "process " << member << " listens on socket " << inode;
    }
  }
}

}  // namespace chromium_launch_test
