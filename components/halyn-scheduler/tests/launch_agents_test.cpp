#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "halyn/core/forwarding_file_system.hpp"
#include "halyn/core/log.hpp"
#include "halyn/scheduler/os_schedule.hpp"
#include "halyn/testing/fake_launchctl.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace launch_agents_test {

using halyn_scheduler::LaunchAgentsOptions;
using halyn_scheduler::OsScheduleSpec;
using halyn_scheduler::Task;
using halyn_scheduler::TaskTrigger;
using halyn_testing::FakeLaunchctl;
using halyn_testing::ScratchDir;
namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
const std::string kLabel = "com.ostrel.halyn.task.t1";

std::vector<std::string> entries(const fs::path& directory) {
  std::vector<std::string> names;
  if (!fs::exists(directory)) return names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Task task_of(std::string id, TaskTrigger trigger = TaskTrigger::interval, std::string schedule = "1h") {
  Task task = Task::make("n", "").with_trigger(trigger, std::move(schedule));
  task.id = std::move(id);
  return task;
}

OsScheduleSpec spec_of(const Task& task) { return *OsScheduleSpec::from_task(task, "/usr/bin/true", {"run"}); }

struct Fixture {
  ScratchDir dir;
  FakeLaunchctl launchctl;
  halyn_testing::ScopedEnv home{"HALYN_HOME", (dir / "state").string()};
  LaunchAgentsOptions options{.directory = dir / "Library" / "LaunchAgents", .backend = launchctl.wrapper()};
  fs::path agents() const { return *options.directory; }
  fs::path plist(const std::string& label = kLabel) const { return agents() / (label + ".plist"); }
  std::string run(std::initializer_list<std::string> argv) const {
    std::string text = R"({"argv": [)";
    bool first = true;
    for (const std::string& a : argv) {
      text += (first ? "\"" : ", \"") + a + "\"";
      first = false;
    }
    return text + "]}";
  }
};

TEST(LaunchAgentsInstall, ReplacesAnEarlierPlistAndLoadsTheNewOne) {
  Fixture f;
  const OsScheduleSpec spec = spec_of(task_of("t1"));
  for (int round = 0; round < 2; ++round) {
    auto installed = halyn_scheduler::install(spec, f.options);
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_EQ(halyn_core::json::write(*installed),
              R"({"label":"com.ostrel.halyn.task.t1","backend":"launchd","detail":")" + f.plist().string() + "\"}");
  }
  EXPECT_EQ(entries(f.agents()), std::vector<std::string>{kLabel + ".plist"});
  EXPECT_EQ(read_file(f.plist()), *spec.render_launchd_plist());
  const std::string unload = f.run({"unload", f.plist().string()});
  const std::string load = f.run({"load", "-w", f.plist().string()});
  EXPECT_EQ(f.launchctl.log(), (std::vector<std::string>{unload, load, unload, load}));
}

TEST(LaunchAgentsInstall, AFailedLoadReportsTheTrimmedErrorAndKeepsThePlist) {
  Fixture f;
  f.launchctl.script(R"([{"exit": 0}, {"exit": 1, "stderr": " Load failed: 5\n"}])");
  auto installed = halyn_scheduler::install(spec_of(task_of("t1")), f.options);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message, "launchctl failed: Load failed: 5");
  EXPECT_TRUE(fs::exists(f.plist()));
}

TEST(LaunchAgentsInstall, RefusesBeforeTouchingAnything) {
  const struct {
    const char* name;
    bool no_backend;
    std::string cron;
    std::string expected;
  } cases[] = {
      {"inexpressible cron", false, "* * * * *",
       "schedule not expressible: an all-`*` cron has no calendar constraint; use Interval { seconds: 60 }"},
      {"no backend", true, "0 9 * * *", "no OS scheduling backend for this platform"},
  };
  for (const auto& c : cases) {
    Fixture f;
    if (c.no_backend) f.options.backend = fs::path();
    auto installed = halyn_scheduler::install(spec_of(task_of("t1", TaskTrigger::cron, c.cron)), f.options);
    ASSERT_FALSE(installed) << c.name;
    EXPECT_EQ(installed.error().message, c.expected) << c.name;
    EXPECT_FALSE(fs::exists(f.dir / "Library")) << c.name;
    EXPECT_TRUE(f.launchctl.log().empty()) << c.name;
  }
}

TEST(LaunchAgentsInstall, AReplacedPlistWrittenMeanwhileIsPreserved) {
  // The backend's unload is the moment a late writer strikes: the fake
  // cannot write, so the earlier plist is changed through a descriptor the
  // test opened before the install.
  Fixture f;
  const OsScheduleSpec spec = spec_of(task_of("t1"));
  ASSERT_TRUE(halyn_scheduler::install(spec, f.options));
  std::ofstream late(f.plist(), std::ios::app);
  halyn_core::log::ScopedCapture capture;
  // The claim reads the old bytes right after its rename; the late write
  // lands after that through the stream still open on the old file.
  struct LateWriter final : halyn_core::ForwardingFileSystem {
    using ForwardingFileSystem::ForwardingFileSystem;
    std::ofstream* late = nullptr;
    halyn_core::FsResult<void> rename(int from_dir, const fs::path& from, int to_dir, const fs::path& to) override {
      auto renamed = ForwardingFileSystem::rename(from_dir, from, to_dir, to);
      if (late && from.filename().string().find(".halyn-stage-") != std::string::npos) {
        *late << "<!-- late -->" << std::flush;
        late = nullptr;
      }
      return renamed;
    }
  } writer(halyn_core::default_file_system());
  writer.late = &late;
  LaunchAgentsOptions options = f.options;
  options.fs = &writer;
  auto installed = halyn_scheduler::install(spec, options);
  ASSERT_TRUE(installed) << installed.error().message;
  ASSERT_TRUE(installed->conflict_preserved);
  EXPECT_TRUE(read_file(*installed->conflict_preserved).ends_with("<!-- late -->"));
  EXPECT_EQ(read_file(f.plist()), *spec.render_launchd_plist());
  auto warned = capture.sink().find("halyn_scheduler::os_schedule",
                                    "prior LaunchAgent plist changed while being replaced (a writer holding a "
                                    "pre-claim descriptor); its bytes were preserved, not clobbered");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(*warned[0].field("preserved"), *installed->conflict_preserved);
}

TEST(LaunchAgentsUninstall, RemovesAPlistOrAnswersFalseWithoutRunningAnything) {
  Fixture f;
  auto missing = halyn_scheduler::uninstall(kLabel, f.options);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  EXPECT_TRUE(f.launchctl.log().empty());
  ASSERT_TRUE(halyn_scheduler::install(spec_of(task_of("t1")), f.options));
  auto removed = halyn_scheduler::uninstall(kLabel, f.options);
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(fs::exists(f.plist()));
  EXPECT_EQ(f.launchctl.log().back(), f.run({"unload", f.plist().string()}));
}

TEST(LaunchAgentsLabels, AnIdThatIsNotOneNameIsRefusedBeforeAnyFile) {
  Fixture f;
  fs::create_directories(f.agents());
  std::ofstream(f.dir / "Library" / "x.plist") << "outside";
  for (const std::string id : {"../x", "a/b", "..", "a\nb"}) {
    auto removed = halyn_scheduler::uninstall(halyn_scheduler::task_label(id), f.options);
    ASSERT_FALSE(removed) << id;
    EXPECT_EQ(removed.error().kind, halyn_scheduler::OsScheduleErrc::invalid_label);
    OsScheduleSpec spec = spec_of(task_of("t1"));
    spec.label = halyn_scheduler::task_label(id);
    EXPECT_FALSE(halyn_scheduler::install(spec, f.options)) << id;
  }
  EXPECT_TRUE(fs::exists(f.dir / "Library" / "x.plist"));
  EXPECT_TRUE(f.launchctl.log().empty());
  EXPECT_TRUE(halyn_scheduler::check_label(halyn_scheduler::task_label("")));
}

TEST(LaunchAgentsList, ListsOnlyOurLabels) {
  Fixture f;
  fs::create_directories(f.agents());
  for (const std::string& name : std::vector<std::string>{kLabel + ".plist", "com.other.app.plist", "." + kLabel + ".plist.halyn-claim-1-2-0",
                                 "com.ostrel.halyn.task..plist", "com.ostrel.halyn.task.b.plist"}) {
    std::ofstream(f.agents() / name) << "x";
  }
  auto labels = halyn_scheduler::list_installed(f.options);
  ASSERT_TRUE(labels);
  EXPECT_EQ(*labels, (std::vector<std::string>{"com.ostrel.halyn.task.", "com.ostrel.halyn.task.b", kLabel}));
  LaunchAgentsOptions nowhere = f.options;
  nowhere.directory = f.dir / "missing";
  EXPECT_TRUE(halyn_scheduler::list_installed(nowhere)->empty());
}

TEST(LaunchAgentsDirectory, FollowsHomeAndIsPrivateUnderTmp) {
  {
    halyn_testing::ScopedEnv home("HOME", std::nullopt);
    halyn_testing::ScopedEnv profile("USERPROFILE", "/Users/x");
    EXPECT_EQ(halyn_scheduler::launch_agents_dir(), fs::path("/Users/x/Library/LaunchAgents"));
  }
  {
    halyn_testing::ScopedEnv home("HOME", std::nullopt);
    halyn_testing::ScopedEnv profile("USERPROFILE", std::nullopt);
    EXPECT_EQ(halyn_scheduler::launch_agents_dir(), fs::path("/tmp/Library/LaunchAgents"));
  }
  // The /tmp case on a scratch copy of it: made 0700, refused when another
  // user owns either directory or one is a link.
  enum class Setup { fresh, agents_of_nobody, library_of_nobody, agents_a_link };
  for (Setup setup : {Setup::fresh, Setup::agents_of_nobody, Setup::library_of_nobody, Setup::agents_a_link}) {
    Fixture f;
    f.options.private_parent = f.dir / "Library";
    ScratchDir elsewhere;
    switch (setup) {
      case Setup::fresh: break;
      case Setup::agents_of_nobody:
        fs::create_directories(f.agents());
        ASSERT_EQ(::chown(f.agents().c_str(), kNobody, kNobody), 0);
        break;
      case Setup::library_of_nobody:
        fs::create_directories(f.agents());
        ASSERT_EQ(::chown((f.dir / "Library").c_str(), kNobody, kNobody), 0);
        break;
      case Setup::agents_a_link:
        fs::create_directories(f.dir / "Library");
        fs::create_directory_symlink(elsewhere.path(), f.agents());
        break;
    }
    auto installed = halyn_scheduler::install(spec_of(task_of("t1")), f.options);
    if (setup == Setup::fresh) {
      ASSERT_TRUE(installed) << installed.error().message;
      struct stat st{};
      ::stat(f.agents().c_str(), &st);
      EXPECT_EQ(st.st_mode & 0777, 0700u);
      ::stat((f.dir / "Library").c_str(), &st);
      EXPECT_EQ(st.st_mode & 0777, 0700u);
      continue;
    }
    ASSERT_FALSE(installed) << static_cast<int>(setup);
    EXPECT_EQ(installed.error().message,
              "LaunchAgents directory " + f.agents().string() + " is not a private directory of this user");
    EXPECT_TRUE(entries(elsewhere.path()).empty());
    EXPECT_TRUE(f.launchctl.log().empty());
  }
}

std::string plist_naming(const std::optional<std::string>& home) {
  std::string text = "<plist><dict><key>Label</key><string>x</string>";
  if (home) text += "<key>HALYN_HOME</key><string>" + *home + "</string>";
  return text + "</dict></plist>";
}

TEST(LaunchAgentsReconcile, RemovesOnlyThisRootsOrphans) {
  Fixture f;
  const std::string root = (f.dir / "state").string();
  fs::create_directories(f.agents());
  const struct {
    std::string id;
    std::optional<std::string> home;
  } plists[] = {{"ours-known", root}, {"ours-gone", root}, {"foreign", "/other/root"}, {"unmarked", std::nullopt},
                {"manual", root}};
  for (const auto& p : plists) {
    std::ofstream(f.plist(halyn_scheduler::task_label(p.id))) << plist_naming(p.home);
  }
  const std::vector<Task> tasks = {task_of("ours-known"), task_of("manual", TaskTrigger::manual, "")};
  // With HALYN_HOME set (the fixture's), an unmarked plist is left alone.
  auto report = halyn_scheduler::reconcile_with_tasks(tasks, f.options);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(halyn_core::json::write(*report),
            R"({"removed":["com.ostrel.halyn.task.manual","com.ostrel.halyn.task.ours-gone"],"kept":1,"errors":[]})");
  EXPECT_TRUE(fs::exists(f.plist(halyn_scheduler::task_label("foreign"))));
  EXPECT_TRUE(fs::exists(f.plist(halyn_scheduler::task_label("unmarked"))));

  // Without the override the root is HOME's, and an unmarked plist is ours.
  halyn_testing::ScopedEnv no_override("HALYN_HOME", std::nullopt);
  halyn_testing::ScopedEnv home("HOME", f.dir.path().string());
  auto second = halyn_scheduler::reconcile_with_tasks(tasks, f.options);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->removed, std::vector<std::string>{"com.ostrel.halyn.task.unmarked"});
  EXPECT_EQ(second->kept, 0u);
  EXPECT_TRUE(fs::exists(f.plist(halyn_scheduler::task_label("foreign"))));
}

TEST(PlistOwnership, ReadsTheFirstHalynHomeEntry) {
  const struct {
    std::string text;
    std::optional<std::string> owner;
    halyn_scheduler::PlistOwnership expected;
  } cases[] = {
      {plist_naming("/a"), "/a", halyn_scheduler::PlistOwnership::ours},
      {plist_naming("/a"), "/b", halyn_scheduler::PlistOwnership::foreign},
      {plist_naming("/a"), std::nullopt, halyn_scheduler::PlistOwnership::foreign},
      {plist_naming(std::nullopt), "/a", halyn_scheduler::PlistOwnership::unmarked},
      {"<key>HALYN_HOME</key><string>/a", "/a", halyn_scheduler::PlistOwnership::unmarked},
      {plist_naming("/a&amp;b"), "/a&b", halyn_scheduler::PlistOwnership::ours},
      {"", "/a", halyn_scheduler::PlistOwnership::unmarked},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(halyn_scheduler::plist_ownership(c.text, c.owner), c.expected) << c.text;
  }
}

TEST(ScheduledTaskSummary, ListsCommandTasksWithTheirBackend) {
  Task command = Task::command_task("c", {.program = "/bin/p", .args = {"x"}}).with_trigger(TaskTrigger::interval, "60");
  command.id = "c1";
  Task other = command;
  other.id = "c2";
  Task prompt = task_of("p1");
  const auto summary =
      halyn_scheduler::scheduled_task_summary({command, prompt, other}, {halyn_scheduler::task_label("c1")});
  EXPECT_EQ(halyn_core::json::write(summary),
            R"([{"args":["x"],"backend":"os","durable":true,"enabled":true,"id":"c1","name":"c","program":"/bin/p","schedule":"60","trigger":"interval"},)"
            R"({"args":["x"],"backend":"daemon","durable":false,"enabled":true,"id":"c2","name":"c","program":"/bin/p","schedule":"60","trigger":"interval"}])");
}

}  // namespace launch_agents_test
