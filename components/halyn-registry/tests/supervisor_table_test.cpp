#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "halyn/core/base64.hpp"
#include "halyn/core/fault_injection_file_system.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/process.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/registry/managed_agents/agents_file.hpp"
#include "halyn/registry/managed_agents/supervisor.hpp"
#include "halyn/registry/manifest_dir.hpp"
#include "halyn/testing/file_fixtures.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"
#include "halyn/testing/stand_in_dir.hpp"
#include "halyn/testing/test_daemon.hpp"
#include "registry_fixtures.hpp"

namespace supervisor_table_test {

namespace fs = std::filesystem;
using namespace halyn_registry::managed_agents;
using halyn_core::block_on;
using halyn_core::log::ScopedCapture;
using halyn_testing::mode_of;
using halyn_testing::read_file;
using halyn_testing::ScratchDir;
using halyn_testing::write_file;
using registry_fixtures::names_in;

// A state root with an executable agent command outside the scratch
// prefixes the command check refuses.
struct StateRoot {
  ScratchDir dir;
  ScratchDir bin{halyn_testing::stand_in_root()};
  fs::path manifest = dir.path() / "agents.json";
  fs::path agents = dir.path() / "agents";
  std::string command = (bin.path() / "agent").string();

  StateRoot() {
    write_file(command, "#!/bin/sh\n");
    fs::permissions(command, fs::perms(0755));
  }

  halyn_core::Result<Supervisor, SupervisorError> open(halyn_core::FileSystem* fs = nullptr) const {
    return Supervisor::with_paths(manifest, dir.path() / "logs", SupervisorOptions{.fs = fs});
  }

  AgentSpec spec(std::string id) const {
    AgentSpec out;
    out.id = std::move(id);
    out.name = "Agent";
    out.command = command;
    return out;
  }

  void write_legacy(std::vector<AgentSpec> specs) const {
    ASSERT_TRUE(write_json_atomic(manifest, Manifest{std::move(specs)}));
  }

  void write_manifest(const std::string& dir_name, const std::string& toml) const {
    fs::create_directories(agents / dir_name);
    write_file(agents / dir_name / "manifest.toml", toml);
  }
};

std::string manifest_toml(const std::string& id, const std::string& transport) {
  return "[agent]\nid = \"" + id + "\"\nname = \"From manifest\"\n[transport]\n" + transport;
}

std::vector<std::string> ids_of(const std::vector<ManagedAgent>& agents) {
  std::vector<std::string> ids;
  for (const auto& agent : agents) ids.push_back(agent.id);
  return ids;
}

halyn_context::WorkContext context(std::string account) {
  return {.api_base = "https://api.example.com", .account_id = std::move(account), .organization_id = {}};
}

// Another process holding the manifest lock until it is dropped.
class LockHolder {
 public:
  explicit LockHolder(const fs::path& lock_path) {
    halyn_core::ChildSpec spec;
    spec.argv = {halyn_testing::python_interpreter(), "-c",
                 "import fcntl, sys\n"
                 "f = open(sys.argv[1], 'a')\n"
                 "fcntl.flock(f, fcntl.LOCK_EX)\n"
                 "print('locked', flush=True)\n"
                 "sys.stdin.read()\n",
                 lock_path.string()};
    child_.emplace(halyn_core::ChildProcess::start(std::move(spec)).value());
    const auto line = block_on(child_->read_line(halyn_core::OutputStream::standard_output));
    if (!line || *line != "locked") throw std::runtime_error("the lock holder did not start");
  }

 private:
  std::optional<halyn_core::ChildProcess> child_;
};

TEST(SupervisorOpening, NothingOnDiskGivesAnEmptyTableAndOnlyItsDirectoriesAndLock) {
  StateRoot root;
  fs::permissions(root.dir.path(), fs::perms(0755));
  ScopedCapture capture;
  auto supervisor = root.open();
  ASSERT_TRUE(supervisor) << supervisor.error().message;
  EXPECT_TRUE(block_on(supervisor->list()).empty());
  EXPECT_TRUE(capture.sink().events().empty());
  EXPECT_EQ(names_in(root.dir.path()), (std::vector<std::string>{"agents", "agents.json.lock", "logs"}));
  EXPECT_EQ(mode_of(root.dir.path()), 0700U);
  EXPECT_TRUE(names_in(root.agents).empty());
}

TEST(SupervisorOpening, ASecondOpeningFailsHereAndInAnotherProcessWhileTheFirstGoesOn) {
  StateRoot root;
  const std::string owned = "another supervisor already owns this manifest (lock file: " + root.dir.path().string() +
                            "/agents.json.lock). Refusing to spawn duplicates.";
  {
    auto first = root.open();
    ASSERT_TRUE(first) << first.error().message;
    const auto second = root.open();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, SupervisorErrc::already_owned);
    EXPECT_EQ(second.error().message, owned);
    const auto kept = block_on(first->upsert(root.spec("a")));
    EXPECT_TRUE(kept) << kept.error().message;
  }
  LockHolder holder(root.dir.path() / "agents.json.lock");
  const auto elsewhere = root.open();
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().message, owned);
  // The lockless readers work meanwhile.
  const auto listed = Supervisor::list_from_manifest(root.manifest);
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(ids_of(*listed), std::vector<std::string>{"a"});
}

TEST(SupervisorOpening, AFailureAfterTheLockReleasesIt) {
  StateRoot root;
  write_file(root.manifest, "{");
  const auto broken = root.open();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, SupervisorErrc::json);
  fs::remove(root.manifest);
  const auto reopened = root.open();
  EXPECT_TRUE(reopened) << reopened.error().message;
}

TEST(SupervisorOpening, NoStateRootIsHomeUnresolved) {
  halyn_testing::ScopedEnv home("HOME", nullptr);
  halyn_testing::ScopedEnv profile("USERPROFILE", nullptr);
  halyn_testing::ScopedEnv halyn_home("HALYN_HOME", nullptr);
  const auto path = Supervisor::user_default_manifest_path();
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().message, "could not resolve home directory");
  const auto opened = Supervisor::user_default();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, SupervisorErrc::home_unresolved);
}

TEST(SupervisorOpening, TheUserDefaultLivesUnderTheStateRoot) {
  StateRoot root;
  halyn_testing::ScopedEnv halyn_home("HALYN_HOME", root.dir.path().string().c_str());
  const auto supervisor = Supervisor::user_default();
  ASSERT_TRUE(supervisor) << supervisor.error().message;
  EXPECT_EQ(supervisor->manifest_path(), root.manifest);
  EXPECT_EQ(supervisor->logs_dir(), root.dir.path() / "logs");
}

TEST(SupervisorMerge, TheListAndTheManifestDirectoryMergeByTheirRules) {
  StateRoot root;
  AgentSpec early = root.spec("dup");
  early.name = "early";
  AgentSpec late = root.spec("dup");
  late.name = "late";
  root.write_legacy({early, late, root.spec("managed"), root.spec("broken"), root.spec("pure"), root.spec("only")});
  const std::string managed = manifest_toml("managed", "kind = \"external_process\"\ncommand = \"" + root.command + "\"\n");
  const std::string broken = manifest_toml("broken", "kind = \"external_process\"\n");
  const std::string pure = manifest_toml("pure", "kind = \"pure_data\"\n");
  root.write_manifest("managed", managed);
  root.write_manifest("broken", broken);
  root.write_manifest("pure", pure);
  ScopedCapture capture;

  auto supervisor = root.open();
  ASSERT_TRUE(supervisor) << supervisor.error().message;
  const auto agents = block_on(supervisor->list());
  ASSERT_EQ(ids_of(agents), (std::vector<std::string>{"broken", "dup", "managed", "only", "pure"}));
  EXPECT_EQ(agents[0].name, "Agent");
  EXPECT_EQ(agents[1].name, "late");
  EXPECT_EQ(agents[2].name, "From manifest");
  EXPECT_EQ(agents[4].name, "Agent");
  for (const auto& agent : agents) EXPECT_EQ(agent.status, AgentStatus::stopped);

  const auto deprecated = capture.sink().find(
      kSupervisorLogTarget,
      "loading agents from legacy agents.json. This file is deprecated; entries are mirrored to "
      "agents/<id>/manifest.toml and the legacy file will stop being read in a future release.");
  ASSERT_EQ(deprecated.size(), 1U);
  EXPECT_EQ(deprecated[0].field("count")->get<int>(), 6);
  EXPECT_EQ(deprecated[0].field("path")->get<std::string>(), root.manifest.string());
  const auto unprojected = capture.sink().find(
      kSupervisorLogTarget, "manifest.toml could not project to an AgentSpec; agent will not be supervised this boot");
  ASSERT_EQ(unprojected.size(), 1U);
  EXPECT_EQ(unprojected[0].field("manifest_id")->get<std::string>(), "broken");

  // Only the entries known from the list alone were mirrored.
  EXPECT_EQ(read_file(root.agents / "managed" / "manifest.toml"), managed);
  EXPECT_EQ(read_file(root.agents / "broken" / "manifest.toml"), broken);
  EXPECT_EQ(read_file(root.agents / "pure" / "manifest.toml"), pure);
  for (const char* mirrored : {"dup", "only"}) {
    const auto loaded =
        halyn_bundle::AgentManifest::from_toml_str(read_file(root.agents / mirrored / "manifest.toml"));
    ASSERT_TRUE(loaded) << mirrored;
    EXPECT_EQ(loaded->agent.id, mirrored);
  }
}

class SupervisorUpsert : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = root.open(&faulty);
    ASSERT_TRUE(opened) << opened.error().message;
    supervisor.emplace(std::move(*opened));
  }

  halyn_core::Result<ManagedAgent, SupervisorError> upsert(AgentSpec spec) {
    return block_on(supervisor->upsert(std::move(spec)));
  }

  StateRoot root;
  halyn_core::FaultInjectionFileSystem faulty{root.dir.path()};
  std::optional<Supervisor> supervisor;
};

TEST_F(SupervisorUpsert, AnEmptyTokenIsMintedOnceAndThenInheritedWithTheAllowList) {
  AgentSpec first = root.spec("a");
  first.method_allowlist = std::vector<std::string>{"agents.list", "agents.list"};
  const auto minted = upsert(first);
  ASSERT_TRUE(minted) << minted.error().message;
  EXPECT_EQ(minted->token.size(), 43U);
  EXPECT_EQ(minted->token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_EQ(minted->method_allowlist, std::vector<std::string>{"agents.list"});

  const auto again = upsert(root.spec("a"));
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->token, minted->token);
  EXPECT_EQ(again->method_allowlist, std::vector<std::string>{"agents.list"});

  AgentSpec replaced = root.spec("a");
  replaced.token = "given";
  const auto given = upsert(replaced);
  ASSERT_TRUE(given);
  EXPECT_EQ(given->token, "given");
  EXPECT_EQ(given->method_allowlist, std::nullopt);
  EXPECT_NE(upsert(root.spec("b"))->token, minted->token);

  const auto stored = load_manifest(root.manifest);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 2U);
  EXPECT_EQ((*stored)[0].token, "given");
}

TEST_F(SupervisorUpsert, AWorkContextOnceStoredCannotChange) {
  AgentSpec owned = root.spec("owned");
  owned.work_context = context("acct");
  ASSERT_TRUE(upsert(owned));
  ASSERT_TRUE(upsert(root.spec("free")));
  const std::string list_before = read_file(root.manifest);
  const std::string owned_before = read_file(root.agents / "owned" / "manifest.toml");
  const std::string free_before = read_file(root.agents / "free" / "manifest.toml");

  AgentSpec other = root.spec("owned");
  other.work_context = context("other");
  AgentSpec claimed = root.spec("free");
  claimed.work_context = context("acct");
  for (const AgentSpec& spec : {other, claimed}) {
    const auto refused = upsert(spec);
    ASSERT_FALSE(refused) << spec.id;
    EXPECT_EQ(refused.error().message, "agent work context is immutable; create a new agent to change ownership");
  }
  EXPECT_EQ(read_file(root.manifest), list_before);
  EXPECT_EQ(read_file(root.agents / "owned" / "manifest.toml"), owned_before);
  EXPECT_EQ(read_file(root.agents / "free" / "manifest.toml"), free_before);
  EXPECT_EQ(block_on(supervisor->get("free"))->work_context, std::nullopt);

  const auto kept = upsert(root.spec("owned"));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->work_context, context("acct"));
}

TEST_F(SupervisorUpsert, FailedChecksTouchNoFile) {
  AgentSpec bad_context = root.spec("a");
  bad_context.work_context = context("acct");
  bad_context.work_context->api_base = "ftp://x";
  AgentSpec bad_command = root.spec("a");
  bad_command.command = "/tmp/agent";
  AgentSpec bad_allowlist = root.spec("a");
  bad_allowlist.method_allowlist = std::vector<std::string>{"no.such.method"};
  const struct {
    AgentSpec spec;
    SupervisorErrc kind;
  } cases[] = {
      {root.spec("a/b"), SupervisorErrc::invalid_id},
      {bad_context, SupervisorErrc::invalid},
      {bad_command, SupervisorErrc::invalid_command},
      {bad_allowlist, SupervisorErrc::invalid_method_allowlist},
  };
  for (const auto& c : cases) {
    const auto refused = upsert(c.spec);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, c.kind) << refused.error().message;
    EXPECT_FALSE(fs::exists(root.manifest));
    EXPECT_TRUE(names_in(root.agents).empty());
  }
  EXPECT_TRUE(block_on(supervisor->list()).empty());
}

TEST_F(SupervisorUpsert, EachUpsertRewritesTheListAndOnlyItsOwnManifest) {
  ASSERT_TRUE(upsert(root.spec("a")));
  ASSERT_TRUE(upsert(root.spec("b")));
  write_file(root.agents / "a" / "manifest.toml", "edited by hand");
  AgentSpec renamed = root.spec("b");
  renamed.name = "Renamed";
  ASSERT_TRUE(upsert(renamed));
  EXPECT_EQ(read_file(root.agents / "a" / "manifest.toml"), "edited by hand");
  EXPECT_NE(read_file(root.agents / "b" / "manifest.toml").find("Renamed"), std::string::npos);
  const auto stored = load_manifest(root.manifest);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 2U);
  EXPECT_EQ((*stored)[1].name, "Renamed");
}

TEST_F(SupervisorUpsert, AFailedListWriteIsReturnedAndTheTableKeepsTheNewSpec) {
  ASSERT_TRUE(upsert(root.spec("a")));
  const std::string before = read_file(root.manifest);
  faulty.inject({.call = halyn_core::FsCall::write, .error = ENOSPC});
  AgentSpec renamed = root.spec("a");
  renamed.name = "Renamed";
  const auto failed = upsert(renamed);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, SupervisorErrc::io);
  EXPECT_EQ(failed.error().os_errno(), ENOSPC);
  EXPECT_EQ(read_file(root.manifest), before);
  EXPECT_EQ(block_on(supervisor->get("a"))->name, "Renamed");
}

TEST_F(SupervisorUpsert, APersistWithoutScopeMirrorsEveryAgentAndReapsTheRest) {
  ASSERT_TRUE(upsert(root.spec("a")));
  ASSERT_TRUE(upsert(root.spec("b")));
  fs::remove_all(root.agents / "a");
  root.write_manifest("gone", manifest_toml("gone", "kind = \"pure_data\"\n"));
  ASSERT_TRUE(block_on(supervisor->persist_with_manifest_scope(std::nullopt)));
  EXPECT_EQ(names_in(root.agents), (std::vector<std::string>{"a", "b"}));
}

TEST_F(SupervisorUpsert, MirrorFailuresAreWarningsAndTheListIsStillWritten) {
  ASSERT_TRUE(upsert(root.spec("a")));
  write_file(root.agents / "b", "a file where the agent directory goes");
  ScopedCapture capture;
  ASSERT_TRUE(upsert(root.spec("b")));
  const auto mirror = capture.sink().find(
      kSupervisorLogTarget, "mirroring AgentSpec to manifest.toml failed; legacy agents.json was still updated");
  ASSERT_EQ(mirror.size(), 1U);
  EXPECT_EQ(mirror[0].field("id")->get<std::string>(), "b");

  fs::remove_all(root.agents);
  write_file(root.agents, "a file where the manifest directory goes");
  ASSERT_TRUE(upsert(root.spec("c")));
  const auto no_dir = capture.sink().find(kSupervisorLogTarget, "could not create agents/ dir for manifest mirror");
  ASSERT_EQ(no_dir.size(), 1U);
  EXPECT_EQ(no_dir[0].field("dir")->get<std::string>(), root.agents.string());
  const auto stored = load_manifest(root.manifest);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 3U);
}

TEST_F(SupervisorUpsert, ListAndHealthSortByIdBytes) {
  for (const char* id : {"b", "B", "a", "ab"}) ASSERT_TRUE(upsert(root.spec(id)));
  EXPECT_EQ(ids_of(block_on(supervisor->list())), (std::vector<std::string>{"B", "a", "ab", "b"}));
  fs::permissions(root.command, fs::perms(0644));
  const auto health = block_on(supervisor->health());
  ASSERT_EQ(health.size(), 4U);
  EXPECT_EQ(health[0].id, "B");
  EXPECT_FALSE(health[0].ok);
  EXPECT_EQ(health[0].reason, "invalid agent command: command file has no execute bit set ('" + root.command + "')");
  const auto offline = Supervisor::health_from_manifest(root.manifest);
  ASSERT_TRUE(offline);
  EXPECT_EQ(offline->at(3).id, "b");
  EXPECT_EQ(offline->at(3).reason, health[0].reason);
}

TEST(SupervisorReaders, TheLocklessListKeepsDuplicatesInFileOrder) {
  StateRoot root;
  AgentSpec first = root.spec("z");
  first.name = "first";
  AgentSpec second = root.spec("z");
  second.name = "second";
  root.write_legacy({first, root.spec("a"), second});
  const auto listed = Supervisor::list_from_manifest(root.manifest);
  ASSERT_TRUE(listed);
  ASSERT_EQ(ids_of(*listed), (std::vector<std::string>{"a", "z", "z"}));
  EXPECT_EQ((*listed)[1].name, "first");
  EXPECT_EQ((*listed)[2].name, "second");
  EXPECT_EQ(names_in(root.dir.path()), std::vector<std::string>{"agents.json"});
}

TEST(SupervisorTokens, MintedTokensAre43UrlSafeCharactersAndNeverPrinted) {
  const auto token = mint_agent_token();
  EXPECT_EQ(token.reveal().size(), 43U);
  EXPECT_EQ(halyn_core::decode_base64url(token.reveal())->size(), 32U);
  EXPECT_EQ(fmt::format("{}", token), "[REDACTED]");
  EXPECT_NE(mint_agent_token(), token);
}

}  // namespace supervisor_table_test
