#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "halyn/core/fault_injection_file_system.hpp"
#include "halyn/memgine/trajectory.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace trajectory_store_test {

using halyn_engine::executor::TraceEvent;
using halyn_engine::executor::Trajectory;
using halyn_engine::executor::TrajectoryOutcome;
using halyn_memgine::TrajectoryStore;
namespace fs = std::filesystem;

halyn_core::DateTime at(std::string_view text) { return halyn_core::DateTime::parse(text).value(); }

Trajectory record(std::string id, std::string_view timestamp = "2026-03-01T10:00:00Z") {
  Trajectory t;
  t.proposal_id = std::move(id);
  t.source = "planner";
  t.action_count = 1;
  t.outcome = TrajectoryOutcome::replan_success;
  t.timestamp = at(timestamp);
  t.duration_ms = 12.5;
  t.replan_attempts = 1;
  return t;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(TrajectoryStore, OneLinePerRecordInItsUtcDayFile) {
  halyn_testing::ScratchDir scratch;
  const fs::path directory = scratch.path() / "a" / "b";
  TrajectoryStore store(directory);
  Trajectory first = record("p1", "2026-03-01T23:59:59.5Z");
  first.events.push_back(TraceEvent{.kind = "action_succeeded", .action_id = "x", .data = halyn_core::json::Json::object()});
  ASSERT_TRUE(store.append(first));
  ASSERT_TRUE(store.append(record("p2", "2026-03-01T23:59:59.9+00:00")));
  ASSERT_TRUE(store.append(record("p3", "2026-03-02T00:00:00Z")));

  EXPECT_EQ(mode_of(scratch.path() / "a"), 0700u);
  EXPECT_EQ(mode_of(directory), 0700u);
  const fs::path day = directory / "trajectories-2026-03-01.jsonl";
  EXPECT_EQ(mode_of(day), 0600u);
  EXPECT_EQ(read(day),
            R"({"proposal_id":"p1","source":"planner","action_count":1,)"
            R"("events":[{"kind":"action_succeeded","action_id":"x","tool":null,"data":{}}],)"
            R"("outcome":"replan_success","timestamp":"2026-03-01T23:59:59.500Z","duration_ms":12.5,"replan_attempts":1})"
            "\n"
            R"({"proposal_id":"p2","source":"planner","action_count":1,"events":[],)"
            R"("outcome":"replan_success","timestamp":"2026-03-01T23:59:59.900Z","duration_ms":12.5,"replan_attempts":1})"
            "\n");
  EXPECT_NE(read(directory / "trajectories-2026-03-02.jsonl").find(R"("proposal_id":"p3")"), std::string::npos);
}

TEST(TrajectoryStore, LeavesWhatIsThereAndRefusesWhatIsNoFile) {
  halyn_testing::ScratchDir scratch;
  const fs::path directory = scratch.path() / "log";
  fs::create_directory(directory);
  fs::permissions(directory, static_cast<fs::perms>(0755));
  const fs::path day = directory / TrajectoryStore::file_name(at("2026-03-01T10:00:00Z"));
  TrajectoryStore store(directory);

  {
    std::ofstream(day, std::ios::binary) << R"({"proposal_id":"torn")";
    ASSERT_TRUE(store.append(record("p1")));
    const std::string text = read(day);
    EXPECT_TRUE(text.starts_with("{\"proposal_id\":\"torn\"\n{\"proposal_id\":\"p1\"")) << text;
    EXPECT_EQ(mode_of(directory), 0755u);
    fs::remove(day);
  }
  const fs::path target = scratch.path() / "elsewhere";
  std::ofstream(target) << "keep";
  fs::create_symlink(target, day);
  auto through_link = store.append(record("p1"));
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error().os_code, ELOOP);
  EXPECT_EQ(read(target), "keep");
  fs::remove(day);

  ASSERT_EQ(::mkfifo(day.c_str(), 0600), 0);
  auto fifo = store.append(record("p1"));
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().kind, halyn_core::FsErrc::not_regular_file);
}

TEST(TrajectoryStore, AFailedWriteLeavesTheFileAsItWas) {
  halyn_testing::ScratchDir scratch;
  halyn_core::FaultInjectionFileSystem files(scratch.path());
  TrajectoryStore store(scratch.path() / "log", files);
  ASSERT_TRUE(store.append(record("p1")));
  const fs::path day = scratch.path() / "log" / TrajectoryStore::file_name(at("2026-03-01T10:00:00Z"));
  const std::string before = read(day);
  files.inject({.call = halyn_core::FsCall::write});
  EXPECT_FALSE(store.append(record("p2")));
  EXPECT_EQ(read(day), before);
  ASSERT_TRUE(store.append(record("p3")));
  EXPECT_NE(read(day).find(R"("proposal_id":"p3")"), std::string::npos);
}

}  // namespace trajectory_store_test
