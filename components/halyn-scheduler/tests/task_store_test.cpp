#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "halyn/core/fault_injection_file_system.hpp"
#include "halyn/core/forwarding_file_system.hpp"
#include "halyn/core/log.hpp"
#include "halyn/scheduler/dream.hpp"
#include "halyn/scheduler/task.hpp"
#include "halyn/testing/manual_clock.hpp"
#include "halyn/testing/reporting_child.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/file_fixtures.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace task_store_test {

using halyn_scheduler::CommandSpec;
using halyn_scheduler::parse_interval;
using halyn_scheduler::SchedulerErrc;
using halyn_scheduler::Task;
using halyn_scheduler::TaskStore;
using halyn_scheduler::TaskStoreOptions;
using halyn_scheduler::TaskTrigger;
using halyn_testing::ScratchDir;
using halyn_testing::read_file;
using halyn_testing::write_file;
using halyn_testing::mode_of;
namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

std::vector<std::string> entries(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> ids_of(const std::vector<Task>& tasks) {
  std::vector<std::string> ids;
  for (const Task& task : tasks) ids.push_back(task.id);
  return ids;
}

// A task created `seconds` after the manual clock's start.
Task task_at(std::string id, int seconds) {
  halyn_testing::ManualWallClock clock;
  clock.advance(std::chrono::seconds(seconds));
  Task task = Task::make("t-" + id, "do it", clock);
  task.id = std::move(id);
  return task;
}

TEST(ParseInterval, ReadsSuffixesNumbersAndFallbacks) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const struct {
    std::string text;
    double seconds;
  } cases[] = {
      {"", 60},       {" 90 ", 90},   {"1.5h", 5400}, {"2M", 120},   {"30s", 30},  {"h", 3600},
      {"xm", 3600},   {"xs", 60},     {"10ms", 60},   {"5 m", 3600}, {"2d", 60},   {"-5s", -5},
      {"0x10", 60},   {"1e3s", 1000}, {"inf", kInf},  {".5m", 30},   {"5.s", 5},   {"+2h", 7200},
      {"infinityh", kInf}, {"-inf", -kInf}, {"1e", 60}, {".", 60},    {"0 * * * *", 60}, {"90m", 5400},
      {"abc", 60},    {"1E2", 100},   {"\t45\n", 45}, {"1e400s", kInf},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_interval(c.text), c.seconds) << '"' << c.text << '"';
  EXPECT_TRUE(std::isnan(parse_interval("nan")));
  EXPECT_TRUE(std::isnan(parse_interval("NaNs")));
}

TEST(TaskBuilders, MakeIdsAndBuilders) {
  const Task task = Task::make("n", "p").with_trigger(TaskTrigger::interval, "1h").with_system_prompt("sys");
  ASSERT_EQ(task.id.size(), 10u);
  EXPECT_EQ(task.id[8], '-');
  EXPECT_EQ(task.trigger, TaskTrigger::interval);
  EXPECT_EQ(task.schedule, "1h");
  EXPECT_EQ(task.system_prompt, "sys");
  EXPECT_EQ(task.max_turns, 10u);
  EXPECT_TRUE(task.enabled);
  const Task command = Task::command_task("c", CommandSpec{.program = "/bin/true"});
  EXPECT_EQ(command.prompt, "");
  EXPECT_EQ(command.command->program, "/bin/true");
}

TEST(TaskRecords, WritesAbsentMembersAsTheFileShowsThem) {
  Task task = task_at("abc", 0);
  task.executions.push_back({.execution_id = "abc:once:0", .started_at = task.created_at});
  const std::string text = halyn_core::json::write(task);
  EXPECT_EQ(text.find("\"command\""), std::string::npos);
  EXPECT_NE(text.find(R"("last_run_at":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("finished_at":null,"status":"pending","answer":"","error":null,"duration_ms":null)"),
            std::string::npos);

  const struct {
    std::string command;
    std::string written;
  } commands[] = {
      {R"({"program":"p"})", R"({"program":"p","args":[],"env":{}})"},
      {R"({"program":"p","env":{"b":"2","a":"1"},"timeout_secs":5,"working_dir":"/w"})",
       R"({"program":"p","args":[],"working_dir":"/w","env":{"a":"1","b":"2"},"timeout_secs":5})"},
  };
  for (const auto& c : commands) {
    auto read = halyn_core::json::read<CommandSpec>(c.command);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(halyn_core::json::write(*read), c.written);
  }
  auto twice = halyn_core::json::read<CommandSpec>(R"({"program":"p","program":"q"})");
  EXPECT_FALSE(twice);
}

TEST(TaskStore, SavedTasksListAsTheyWereSaved) {
  ScratchDir dir;
  const TaskStore store(dir / "tasks");
  Task task = task_at("abc", 0);
  task.agent_metadata["k"] = 1;
  auto path = store.save(task);
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(*path, dir / "tasks" / "abc.json");
  const std::string text = read_file(*path);
  EXPECT_EQ(text.find("\"command\""), std::string::npos);
  EXPECT_NE(text.find("\"last_run_at\": null"), std::string::npos);
  EXPECT_NE(text.find("\n  \"name\": \"t-abc\","), std::string::npos);
  EXPECT_NE(text.back(), '\n');

  auto listed = store.try_list();
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0], task);
  EXPECT_EQ(mode_of(*path), 0600);
  EXPECT_EQ(mode_of(dir / "tasks"), 0700);
  EXPECT_EQ(entries(dir / "tasks"), std::vector<std::string>{"abc.json"});
}

// A writer killed before its rename leaves its temporary beside the tasks;
// the next save, of any task, removes it, and keeps a live writer's.
TEST(TaskStore, ASaveRemovesTheTemporariesOfKilledWritersOnly) {
  ScratchDir dir;
  const TaskStore store(dir / "tasks");
  ASSERT_TRUE(store.save(task_at("first", 0)));
  const auto left = halyn_testing::plant_temporaries(dir / "tasks", ".abandoned.json.{pid}.3.tmp");
  // A later process: one whose file system has not swept this store yet.
  halyn_core::ForwardingFileSystem fresh;
  const TaskStore later(dir / "tasks", {.fs = &fresh});
  ASSERT_TRUE(later.save(task_at("other", 0)));
  EXPECT_FALSE(fs::exists(left.of_gone_writer));
  EXPECT_TRUE(fs::exists(left.of_live_writer));
}

TEST(TaskStore, ListsOnlyJsonFilesThatReadAsTasks) {
  ScratchDir dir;
  const TaskStore store(dir / "tasks");
  const Task good = task_at("good", 0);
  ASSERT_TRUE(store.save(good));
  std::string with_extra = halyn_core::json::write(task_at("extra", 1));
  with_extra.insert(1, R"("unknown":[1],)");
  std::string without_schedule = halyn_core::json::write(task_at("noschedule", 2));
  without_schedule.replace(without_schedule.find(R"("schedule":"",)"), 14, "");
  const std::string other = halyn_core::json::write(task_at("other", 3));
  const struct {
    std::string name;
    std::string text;
  } files[] = {
      {"a.b.json", halyn_core::json::write(task_at("dotted", 4))},
      {"extra.json", with_extra},
      {"noschedule.json", without_schedule},
      {"notes.JSON", other},
      {".json", other},
      {"other.txt", other},
      {"broken.json", "{"},
      {"latin.json", "\xff"},
  };
  for (const auto& f : files) write_file(dir / "tasks" / f.name, f.text);
  fs::create_directory(dir / "tasks" / "sub.json");
  auto listed = store.try_list();
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(ids_of(*listed), (std::vector<std::string>{"good", "extra", "dotted"}));
}

TEST(TaskStore, ListsOldestFirstAndKeepsDirectoryOrderForEqualTimes) {
  ScratchDir dir;
  const TaskStore store(dir / "tasks");
  for (const auto& [id, at] : std::vector<std::pair<std::string, int>>{{"c", 30}, {"a", 10}, {"b", 20}}) {
    ASSERT_TRUE(store.save(task_at(id, at)));
  }
  EXPECT_EQ(ids_of(store.list()), (std::vector<std::string>{"a", "b", "c"}));

  ScratchDir same;
  const TaskStore tied(same / "tasks");
  for (const std::string id : {"x", "y", "z"}) ASSERT_TRUE(tied.save(task_at(id, 5)));
  std::vector<std::string> directory_order;
  for (const auto& entry : fs::directory_iterator(same / "tasks")) directory_order.push_back(entry.path().stem());
  EXPECT_EQ(ids_of(tied.list()), directory_order);
}

TEST(TaskStore, MissingDirectoryIsAnEmptyStoreAndStaysMissing) {
  ScratchDir dir;
  const TaskStore store(dir / "a" / "tasks");
  auto listed = store.try_list();
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  EXPECT_FALSE(fs::exists(dir / "a"));
  EXPECT_FALSE(store.remove("x"));
  ASSERT_TRUE(store.save(task_at("x", 0)));
  EXPECT_TRUE(store.remove("x"));
  EXPECT_FALSE(store.remove("x"));
}

TEST(TaskStore, IdsThatLeaveTheDirectoryAreRefused) {
  ScratchDir dir;
  write_file(dir / "x.json", "outside");
  const TaskStore store(dir / "tasks");
  for (const std::string& id : std::vector<std::string>{"../x", "a\\b", std::string("a\0b", 3), "/x"}) {
    auto saved = store.save(task_at(id, 0));
    ASSERT_FALSE(saved) << id;
    EXPECT_EQ(saved.error().kind, SchedulerErrc::invalid_task_id);
    EXPECT_EQ(halyn_scheduler::failure_class(saved.error().kind), halyn_core::FailureClass::invalid_input);
    EXPECT_FALSE(store.remove(id)) << id;
  }
  EXPECT_FALSE(fs::exists(dir / "tasks"));
  EXPECT_EQ(read_file(dir / "x.json"), "outside");
}

// A reader never sees a half-written task: every listing holds it.
TEST(TaskStore, AReaderListingWhileATaskIsRewrittenAlwaysSeesIt) {
  ScratchDir dir;
  const TaskStore store(dir / "tasks");
  Task big = task_at("big", 0);
  big.prompt.assign(1 << 20, 'p');
  ASSERT_TRUE(store.save(big));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 40; ++i) {
      big.run_count = static_cast<std::uint32_t>(i);
      ASSERT_TRUE(store.save(big));
    }
    done = true;
  });
  int misses = 0;
  int listings = 0;
  while (!done) {
    ++listings;
    if (ids_of(store.list()) != std::vector<std::string>{"big"}) ++misses;
  }
  writer.join();
  EXPECT_EQ(misses, 0) << "of " << listings << " listings";
  EXPECT_EQ(entries(dir / "tasks"), std::vector<std::string>{"big.json"});
}

// A crash between writing the new file and renaming it, or a full disk,
// leaves the previous task whole.
TEST(TaskStore, AFailedOrInterruptedSaveKeepsThePreviousTask) {
  const struct {
    const char* name;
    halyn_core::Fault fault;
    bool crash;
  } cases[] = {
      {"crash before the rename", {.call = halyn_core::FsCall::rename, .error = EIO}, true},
      {"disk full", {.call = halyn_core::FsCall::write, .error = ENOSPC}, false},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    halyn_core::FaultInjectionFileSystem faulty(dir.path());
    const TaskStore store(dir / "tasks", TaskStoreOptions{.fs = &faulty});
    Task task = task_at("t", 0);
    ASSERT_TRUE(store.save(task)) << c.name;
    task.prompt = "second version";
    faulty.inject(c.fault);
    EXPECT_FALSE(store.save(task)) << c.name;
    if (c.crash) faulty.crash();
    auto listed = TaskStore(dir / "tasks").try_list();
    ASSERT_TRUE(listed) << c.name;
    ASSERT_EQ(ids_of(*listed), std::vector<std::string>{"t"}) << c.name;
    EXPECT_EQ((*listed)[0].prompt, "do it") << c.name;
  }
}

TEST(TaskStore, DefaultPathFollowsTheStateRoot) {
  {
    halyn_testing::ScopedEnv home("HALYN_HOME", "/srv/state");
    EXPECT_EQ(TaskStore::default_path(), fs::path("/srv/state/tasks"));
  }
  halyn_testing::ScopedEnv halyn_home("HALYN_HOME", std::nullopt);
  halyn_testing::ScopedEnv home("HOME", std::nullopt);
  halyn_testing::ScopedEnv profile("USERPROFILE", std::nullopt);
  EXPECT_EQ(TaskStore::default_path(), fs::path("/tmp/.halyn/tasks"));
  EXPECT_EQ(TaskStore::default_path(), TaskStore::fallback_path());
}

// The fallback lies in a directory every user can write: its ".halyn" and
// "tasks" must be this user's, or nothing is read or written there.
TEST(TaskStoreFallback, IsCreatedPrivateAndRefusedWhenNotThisUsers) {
  const std::string refusal_suffix = " is not a private directory of this user";
  {
    ScratchDir temp;
    const fs::path path = TaskStore::fallback_path(temp.path());
    const TaskStore store(path, TaskStoreOptions{.private_parent = path.parent_path()});
    ASSERT_TRUE(store.save(task_at("t", 0)));
    EXPECT_EQ(mode_of(temp / ".halyn"), 0700);
    EXPECT_EQ(mode_of(path), 0700);
  }
  enum class Setup { parent_of_nobody, tasks_of_nobody, tasks_a_link, parent_a_link };
  for (Setup setup : {Setup::parent_of_nobody, Setup::tasks_of_nobody, Setup::tasks_a_link, Setup::parent_a_link}) {
    ScratchDir temp;
    ScratchDir elsewhere;
    const fs::path path = TaskStore::fallback_path(temp.path());
    switch (setup) {
      case Setup::parent_of_nobody:
        fs::create_directories(path);
        ASSERT_EQ(::chown((temp / ".halyn").c_str(), kNobody, kNobody), 0);
        break;
      case Setup::tasks_of_nobody:
        fs::create_directories(path);
        ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
        break;
      case Setup::tasks_a_link:
        fs::create_directories(temp / ".halyn");
        fs::create_directory_symlink(elsewhere.path(), path);
        break;
      case Setup::parent_a_link:
        fs::create_directories(elsewhere / "tasks");
        fs::create_directory_symlink(elsewhere.path(), temp / ".halyn");
        break;
    }
    write_file(elsewhere / "planted.json", halyn_core::json::write(task_at("planted", 0)));
    const TaskStore store(path, TaskStoreOptions{.private_parent = path.parent_path()});
    const std::string refusal = "task store directory " + path.string() + refusal_suffix;
    auto saved = store.save(task_at("t", 0));
    ASSERT_FALSE(saved) << static_cast<int>(setup);
    EXPECT_EQ(saved.error().message, refusal);
    auto listed = store.try_list();
    ASSERT_FALSE(listed) << static_cast<int>(setup);
    EXPECT_EQ(listed.error().message, refusal);
    EXPECT_TRUE(store.list().empty());
    EXPECT_FALSE(fs::exists(elsewhere / "t.json"));
    EXPECT_FALSE(fs::exists(elsewhere / "tasks" / "t.json"));
  }
}

TEST(DreamTask, IsCreatedOnceAndKnownByItsExactName) {
  halyn_core::log::ScopedCapture capture;
  ScratchDir dir;
  const TaskStore store(dir / "tasks");
  EXPECT_TRUE(halyn_scheduler::ensure_dream_task(store));
  auto listed = store.list();
  ASSERT_EQ(listed.size(), 1u);
  const Task& dream = listed[0];
  EXPECT_EQ(dream.name, "halyn-dream");
  EXPECT_EQ(dream.prompt, "memory.consolidate");
  EXPECT_EQ(dream.trigger, TaskTrigger::interval);
  EXPECT_EQ(dream.schedule, "1h");
  const fs::path file = dir / "tasks" / (dream.id + ".json");
  ASSERT_TRUE(fs::exists(file));
  auto created = capture.sink().find("halyn_scheduler::dream", "created dream task (1h interval)");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(*created[0].field("path"), file.string());

  const std::string before = read_file(file);
  EXPECT_FALSE(halyn_scheduler::ensure_dream_task(store));
  EXPECT_EQ(entries(dir / "tasks"), std::vector<std::string>{dream.id + ".json"});
  EXPECT_EQ(read_file(file), before);

  ScratchDir cased;
  const TaskStore other(cased / "tasks");
  Task look_alike = task_at("look", 0);
  look_alike.name = "Halyn-Dream";
  ASSERT_TRUE(other.save(look_alike));
  EXPECT_TRUE(halyn_scheduler::ensure_dream_task(other));
  EXPECT_EQ(other.list().size(), 2u);
}

TEST(DreamTask, ASaveThatFailsAnswersFalseWithTheWarning) {
  halyn_core::log::ScopedCapture capture;
  ScratchDir dir;
  write_file(dir / "blocked", "a file where the store should be");
  EXPECT_FALSE(halyn_scheduler::ensure_dream_task(TaskStore(dir / "blocked" / "tasks")));
  bool warned = false;
  for (const auto& event : capture.sink().events()) {
    if (event.target == "halyn_scheduler::dream" && event.level == halyn_core::log::Level::warn &&
        event.message.starts_with("failed to create dream task: task store directory ")) {
      warned = true;
    }
  }
  EXPECT_TRUE(warned);
}

}  // namespace task_store_test
