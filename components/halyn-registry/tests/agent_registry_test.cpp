#include "halyn/registry/agent_registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "halyn/core/fault_injection_file_system.hpp"
#include "halyn/core/forwarding_file_system.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/forwarding_file_system.hpp"
#include "halyn/testing/reporting_child.hpp"
#include "halyn/testing/file_fixtures.hpp"
#include "halyn/testing/manual_clock.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace agent_registry_test {

namespace fs = std::filesystem;
using namespace halyn_registry;
using halyn_testing::ManualWallClock;
using halyn_testing::read_file;
using halyn_testing::ScratchDir;
using halyn_testing::write_file;

ManualWallClock::time_point at(std::int64_t seconds) { return ManualWallClock::time_point(std::chrono::seconds(seconds)); }

AgentEntry minimal(std::string name) {
  AgentEntry entry;
  entry.name = std::move(name);
  entry.dashboard_url = "http://127.0.0.1:9000";
  return entry;
}

std::vector<std::string> names_of(const std::vector<AgentEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  return names;
}

std::string entry_json(std::string_view name, std::uint64_t heartbeat) {
  return fmt::format(R"({{"name":"{}","dashboard_url":"u","last_heartbeat_at":{}}})", name, heartbeat);
}

struct Fixture {
  ScratchDir scratch;
  ManualWallClock clock{at(1000)};
  AgentRegistry registry{scratch.path(), halyn_core::default_file_system(), clock};
};

TEST(AgentRegistryRegister, FillsTimesFromNowAndKeepsGivenOnes) {
  struct Case {
    std::uint64_t registered_at, last_heartbeat_at;
    std::uint64_t stored_registered, stored_heartbeat;
  };
  const Case cases[] = {{0, 0, 1000, 1000}, {100, 0, 100, 100}, {0, 7, 1000, 7}, {5, 9, 5, 9}};
  for (const Case& c : cases) {
    Fixture f;
    AgentEntry entry = minimal("a");
    entry.registered_at = c.registered_at;
    entry.last_heartbeat_at = c.last_heartbeat_at;
    ASSERT_TRUE(f.registry.register_entry(entry));
    auto listed = f.registry.list();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    const AgentEntry& stored = listed->front();
    EXPECT_EQ(stored.registered_at, c.stored_registered);
    EXPECT_EQ(stored.last_heartbeat_at, c.stored_heartbeat);
    EXPECT_EQ(stored.status, ReportedStatus::idle);
    EXPECT_FALSE(stored.display_name || stored.capability || stored.port || stored.pid);
  }
}

// A writer killed before its rename leaves its temporary in the registry;
// the next write, of any entry, removes it, and keeps a live writer's.
TEST(AgentRegistryRegister, AWriteRemovesTheTemporariesOfKilledWritersOnly) {
  ScratchDir scratch;
  const auto left = halyn_testing::plant_temporaries(scratch.path(), ".gone-agent.json.{pid}.0.tmp");
  ManualWallClock clock{at(1000)};
  halyn_core::ForwardingFileSystem fresh;
  const AgentRegistry registry(scratch.path(), fresh, clock);
  ASSERT_TRUE(registry.register_entry(minimal("a")));
  EXPECT_FALSE(fs::exists(left.of_gone_writer));
  EXPECT_TRUE(fs::exists(left.of_live_writer));
}

TEST(AgentRegistryRegister, AppliesTheNameRuleBeforeTouchingAnyFile) {
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {{"a/b", false}, {"", false}, {".", false}, {"..", false}, {"a b", false},
                        {"é", false},   {"-a", true}, {".hidden", true}, {"a..b", true}, {"A_b-1.x", true}};
  for (const Case& c : cases) {
    Fixture f;
    auto registered = f.registry.register_entry(minimal(c.name));
    EXPECT_EQ(bool(registered), c.valid) << c.name;
    if (c.valid) {
      EXPECT_TRUE(fs::exists(f.scratch / (c.name + ".json"))) << c.name;
      continue;
    }
    EXPECT_EQ(registered.error().kind, RegistryErrc::invalid_name);
    EXPECT_TRUE(fs::is_empty(f.scratch.path())) << c.name;
  }
  Fixture f;
  EXPECT_EQ(f.registry.register_entry(minimal("a/b")).error().message,
            "invalid agent name (must be non-empty, alphanumeric + `-_.`): \"a/b\"");
}

TEST(AgentRegistryRegister, WritesEveryMemberIndentedWithoutAFinalLineBreak) {
  Fixture f;
  AgentEntry entry = minimal("bot");
  entry.status = ReportedStatus::stopping;
  entry.display_name = "Bot \"one\"";
  entry.port = 65535;
  entry.registered_at = 12;
  ASSERT_TRUE(f.registry.register_entry(entry));
  EXPECT_EQ(read_file(f.scratch / "bot.json"),
            "{\n"
            "  \"name\": \"bot\",\n"
            "  \"dashboard_url\": \"http://127.0.0.1:9000\",\n"
            "  \"status\": \"stopping\",\n"
            "  \"display_name\": \"Bot \\\"one\\\"\",\n"
            "  \"capability\": null,\n"
            "  \"port\": 65535,\n"
            "  \"pid\": null,\n"
            "  \"registered_at\": 12,\n"
            "  \"last_heartbeat_at\": 12\n"
            "}");
}

TEST(AgentEntryReading, TakesObjectsAndArraysAndRefusesWhatDoesNotFit) {
  struct Case {
    std::string text;
    std::string fault;  // empty: reads
  };
  const Case cases[] = {
      {R"({"name":"a","dashboard_url":"u","extra":1})", ""},
      {R"(["a","u"])", ""},
      {R"(["a","u","errored",null,"c",80,7,1,2])", ""},
      {R"(["a"])", "invalid length"},
      {R"({"dashboard_url":"u"})", "missing field `name`"},
      {R"({"name":"a"})", "missing field `dashboard_url`"},
      {R"({"name":"a","name":"b","dashboard_url":"u"})", "duplicate field `name`"},
      {R"({"name":"a","dashboard_url":"u","status":"Running"})", "unknown variant `Running`"},
      {R"({"name":"a","dashboard_url":"u","port":65536})", "65536"},
      {R"({"name":"a","dashboard_url":"u","pid":-1})", "-1"},
  };
  for (const Case& c : cases) {
    auto read = halyn_core::json::read<AgentEntry>(c.text);
    if (c.fault.empty()) {
      EXPECT_TRUE(read) << c.text << ": " << read.error().message;
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_NE(read.error().message.find(c.fault), std::string::npos) << read.error().message;
    }
  }
}

TEST(AgentRegistryHeartbeat, RenewsOnlyTheHeartbeatOfAnExistingEntry) {
  Fixture f;
  EXPECT_EQ(f.registry.heartbeat("never"), false);
  EXPECT_TRUE(fs::is_empty(f.scratch.path()));

  AgentEntry entry = minimal("a");
  entry.status = ReportedStatus::running;
  entry.pid = 42;
  ASSERT_TRUE(f.registry.register_entry(entry));
  f.clock.set(at(1500));
  EXPECT_EQ(f.registry.heartbeat("a"), true);
  entry.registered_at = 1000;
  entry.last_heartbeat_at = 1500;
  EXPECT_EQ(f.registry.list()->front(), entry);
}

TEST(AgentRegistryHeartbeat, AMalformedEntryIsAJsonErrorAndStaysAsItWas) {
  Fixture f;
  write_file(f.scratch / "a.json", "{not json");
  auto beat = f.registry.heartbeat("a");
  ASSERT_FALSE(beat);
  EXPECT_EQ(beat.error().kind, RegistryErrc::json);
  EXPECT_TRUE(beat.error().message.starts_with("registry JSON error: ")) << beat.error().message;
  EXPECT_EQ(read_file(f.scratch / "a.json"), "{not json");
}

TEST(AgentRegistryList, ReadsOnlyJsonFilesThatParseSortedByTheNameInside) {
  Fixture f;
  write_file(f.scratch / "a.json", entry_json("a", 1));
  write_file(f.scratch / "b.JSON", entry_json("b", 1));
  write_file(f.scratch / "c.json.tmp", entry_json("c", 1));
  write_file(f.scratch / "d.json", "{");
  write_file(f.scratch / "e.json", entry_json("aa", 1));
  write_file(f.scratch / "f.json", R"({"name":"f","dashboard_url":"u","status":"Running"})");
  fs::create_directory(f.scratch / "g.json");
  auto listed = f.registry.list();
  ASSERT_TRUE(listed);
  EXPECT_EQ(names_of(*listed), (std::vector<std::string>{"a", "aa"}));
}

TEST(AgentRegistryList, SortsByBytesAndKeepsTheListingOrderOfEqualNames) {
  Fixture f;
  write_file(f.scratch / "1.json", entry_json("b", 1));
  write_file(f.scratch / "2.json", entry_json("ab", 1));
  write_file(f.scratch / "3.json", entry_json("a", 1));
  write_file(f.scratch / "4.json", entry_json("B", 1));
  auto listed = f.registry.list();
  ASSERT_TRUE(listed);
  EXPECT_EQ(names_of(*listed), (std::vector<std::string>{"B", "a", "ab", "b"}));
}

TEST(AgentRegistryUnregister, RemovesTheEntryAndCallsAMissingOneSuccess) {
  Fixture f;
  ASSERT_TRUE(f.registry.register_entry(minimal("a")));
  EXPECT_TRUE(f.registry.unregister("a"));
  EXPECT_FALSE(fs::exists(f.scratch / "a.json"));
  EXPECT_TRUE(f.registry.unregister("x"));
  EXPECT_TRUE(f.registry.unregister("x"));
  EXPECT_EQ(f.registry.unregister("..").error().kind, RegistryErrc::invalid_name);
}

TEST(AgentRegistryMissingDirectory, EachOperationAnswersAsItsContractSays) {
  ScratchDir scratch;
  ManualWallClock clock{at(1000)};
  const AgentRegistry registry(scratch / "missing", halyn_core::default_file_system(), clock);
  EXPECT_EQ(registry.list().error().kind, RegistryErrc::io);
  EXPECT_EQ(registry.reap_stale(0).error().kind, RegistryErrc::io);
  EXPECT_EQ(registry.heartbeat("a"), false);
  EXPECT_TRUE(registry.unregister("a"));
  auto registered = registry.register_entry(minimal("a"));
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error().kind, RegistryErrc::io);
  EXPECT_TRUE(registered.error().message.starts_with("registry I/O error: ")) << registered.error().message;
  EXPECT_FALSE(fs::exists(scratch / "missing"));
}

TEST(AgentRegistryFaults, FailedWritesAndRemovalsAreIoAndLeaveTheEntry) {
  struct Case {
    halyn_core::FsCall call;
    bool through_register;
  };
  const Case cases[] = {{halyn_core::FsCall::write, true},
                        {halyn_core::FsCall::rename, true},
                        {halyn_core::FsCall::remove, false}};
  for (const Case& c : cases) {
    ScratchDir scratch;
    ManualWallClock clock{at(1000)};
    halyn_core::FaultInjectionFileSystem faults(scratch.path());
    const AgentRegistry registry(scratch.path(), faults, clock);
    write_file(scratch / "a.json", entry_json("a", 5));
    faults.inject({.call = c.call, .error = EACCES, .sticky = true});
    auto done = c.through_register ? registry.register_entry(minimal("a")) : registry.unregister("a");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, RegistryErrc::io);
    EXPECT_EQ(read_file(scratch / "a.json"), entry_json("a", 5));
  }
}

TEST(AgentRegistryUserDefault, CreatesTheRegistryUnderTheStateRootOrSaysThereIsNone) {
  ScratchDir scratch;
  {
    halyn_testing::ScopedEnv home("HALYN_HOME", (scratch / "state").string());
    auto registry = AgentRegistry::user_default();
    ASSERT_TRUE(registry);
    EXPECT_EQ(registry->directory(), scratch / "state" / "registry");
    EXPECT_TRUE(fs::is_directory(scratch / "state" / "registry"));
  }
  halyn_testing::ScopedEnv halyn_home("HALYN_HOME", std::nullopt);
  halyn_testing::ScopedEnv home("HOME", std::nullopt);
  halyn_testing::ScopedEnv profile("USERPROFILE", std::nullopt);
  auto none = AgentRegistry::user_default();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, RegistryErrc::home_unresolved);
  EXPECT_EQ(none.error().message, "could not resolve home directory");
}

TEST(AgentRegistryReap, RemovesEntriesBeforeTheCutoffOnly) {
  struct Case {
    std::uint64_t max_age;
    std::vector<std::string> removed;
  };
  const std::vector<std::pair<std::string, std::uint64_t>> heartbeats = {
      {"edge", 940}, {"fresh", 999}, {"now", 1000}, {"old", 939}, {"zero", 0}};
  const Case cases[] = {{60, {"old", "zero"}}, {5000, {}}, {0, {"edge", "fresh", "old", "zero"}}};
  for (const Case& c : cases) {
    Fixture f;
    for (const auto& [name, at] : heartbeats) write_file(f.scratch / (name + ".json"), entry_json(name, at));
    auto removed = f.registry.reap_stale(c.max_age);
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, c.removed) << c.max_age;
    for (const auto& [name, at] : heartbeats) {
      EXPECT_EQ(fs::exists(f.scratch / (name + ".json")), !std::ranges::count(c.removed, name)) << name;
    }
  }
}

TEST(AgentRegistryReap, WorksOnThePathOfTheNameInsideAndNeverOnAnotherFile) {
  Fixture f;
  write_file(f.scratch / "x.json", entry_json("y", 1));
  EXPECT_EQ(names_of(*f.registry.list()), std::vector<std::string>{"y"});
  auto removed = f.registry.reap_stale(0);
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->empty());
  EXPECT_TRUE(fs::exists(f.scratch / "x.json"));
}

// Delivers a heartbeat of every listed entry right after the listing, before
// the reaper re-reads them: the window the re-read exists for.
class HeartbeatAfterListing final : public halyn_core::ForwardingFileSystem {
 public:
  explicit HeartbeatAfterListing(const AgentRegistry& beating) : beating_(beating) {}
  halyn_core::FsResult<std::vector<std::string>> list(const fs::path& directory) override {
    auto names = ForwardingFileSystem::list(directory);
    if (names) {
      for (const auto& name : *names) (void)beating_.heartbeat(fs::path(name).stem().string());
    }
    return names;
  }

 private:
  const AgentRegistry& beating_;
};

TEST(AgentRegistryReap, AHeartbeatBetweenListingAndReReadKeepsTheEntry) {
  ScratchDir scratch;
  ManualWallClock reaper_clock{at(1000)};
  ManualWallClock agent_clock{at(1000)};
  const AgentRegistry agent(scratch.path(), halyn_core::default_file_system(), agent_clock);
  HeartbeatAfterListing racing(agent);
  const AgentRegistry reaper(scratch.path(), racing, reaper_clock);
  write_file(scratch / "a.json", entry_json("a", 10));
  auto removed = reaper.reap_stale(60);
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->empty());
  EXPECT_TRUE(fs::exists(scratch / "a.json"));
}

TEST(AgentRegistryReap, AFailedRemovalIsLoggedAndTheOthersGoOn) {
  ScratchDir scratch;
  ManualWallClock clock{at(1000)};
  halyn_core::FaultInjectionFileSystem faults(scratch.path());
  const AgentRegistry registry(scratch.path(), faults, clock);
  write_file(scratch / "a.json", entry_json("a", 1));
  write_file(scratch / "b.json", entry_json("b", 1));
  faults.inject({.call = halyn_core::FsCall::remove, .error = EACCES});
  halyn_core::log::ScopedCapture capture;
  auto removed = registry.reap_stale(0);
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, std::vector<std::string>{"b"});
  auto warnings = capture.sink().find("halyn_registry", "halyn-registry: failed to reap stale entry");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(*warnings[0].field("agent"), halyn_core::json::Json("a"));
  EXPECT_EQ(*warnings[0].field("path"), halyn_core::json::Json((scratch / "a.json").string()));
  EXPECT_NE(warnings[0].field("error"), nullptr);
}

TEST(AgentRegistryConcurrentWriters, ListingsAlwaysSeeAWholeEntry) {
  Fixture f;
  ASSERT_TRUE(f.registry.register_entry(minimal("a")));
  std::atomic<int> writers_left{2};
  auto beat = [&] {
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(f.registry.heartbeat("a"), true);
    writers_left.fetch_sub(1);
  };
  std::thread first(beat), second(beat);
  int listings = 0;
  do {
    auto listed = f.registry.list();
    ASSERT_TRUE(listed);
    ASSERT_EQ(names_of(*listed), std::vector<std::string>{"a"}) << "listing " << listings;
    ++listings;
  } while (writers_left.load() > 0);
  first.join();
  second.join();
  EXPECT_EQ(names_of(*f.registry.list()), std::vector<std::string>{"a"});
}

TEST(AgentRegistryConcurrentWriters, ALinkPlantedAtTheOldTemporaryNameRedirectsNothing) {
  Fixture f;
  ScratchDir outside;
  write_file(outside / "victim", "keep");
  fs::create_symlink(outside / "victim", f.scratch / ".a.json.tmp");
  ASSERT_TRUE(f.registry.register_entry(minimal("a")));
  ASSERT_TRUE(f.registry.heartbeat("a"));
  EXPECT_EQ(read_file(outside / "victim"), "keep");
  EXPECT_EQ(names_of(*f.registry.list()), std::vector<std::string>{"a"});
}

}  // namespace agent_registry_test
