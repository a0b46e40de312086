#include "halyn/registry/manifest_dir.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "halyn/core/forwarding_file_system.hpp"
#include "halyn/core/log.hpp"
#include "halyn/testing/reporting_child.hpp"
#include "halyn/testing/file_fixtures.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"
#include "halyn/testing/stand_in_dir.hpp"
#include "registry_fixtures.hpp"

namespace manifest_dir_test {

namespace fs = std::filesystem;
using namespace halyn_registry::manifest;
using halyn_bundle::ExternalProcessTransport;
using halyn_core::log::ScopedCapture;
using halyn_registry::managed_agents::SupervisorErrc;
using halyn_testing::mode_of;
using halyn_testing::read_file;
using halyn_testing::ScratchDir;
using halyn_testing::write_file;
using registry_fixtures::names_in;
using registry_fixtures::ScopedUmask;

std::string external(const std::string& id, const std::string& extra = "command = \"/bin/true\"\n") {
  return "[agent]\nid = \"" + id + "\"\nname = \"N\"\n[transport]\nkind = \"external_process\"\n" + extra;
}

// An agent directory `name` under `dir` holding `manifest`.
fs::path agent_dir(const fs::path& dir, const std::string& name, const std::string& manifest) {
  const fs::path path = dir / name;
  fs::create_directories(path);
  write_file(path / "manifest.toml", manifest);
  return path;
}

std::vector<std::string> ids(const std::vector<AgentManifest>& manifests) {
  std::vector<std::string> out;
  for (const auto& m : manifests) out.push_back(m.agent.id);
  return out;
}

std::vector<std::string> warnings(ScopedCapture& capture) {
  std::vector<std::string> out;
  for (const auto& event : capture.sink().events()) {
    if (event.level == halyn_core::log::Level::warn && event.target == kLogTarget) out.push_back(event.message);
  }
  return out;
}

TEST(ManifestDir, LoadingSkipsWhatIsNoManifestSilently) {
  ScratchDir dir;
  ScopedCapture capture;
  const auto missing = load_manifest_dir(dir.path() / "absent");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());

  write_file(dir.path() / "manifest.toml", external("plain"));
  fs::create_directories(dir.path() / "empty");
  fs::permissions(dir.path() / "empty", fs::perms(0755));
  const auto loaded = load_manifest_dir(dir.path());
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_TRUE(loaded->empty());
  EXPECT_EQ(mode_of(dir.path() / "empty"), 0700U);
  EXPECT_TRUE(warnings(capture).empty());
}

TEST(ManifestDir, LoadingRepairsModesSkipsBadManifestsAndSortsByAgentId) {
  ScratchDir dir;
  ScratchDir outside;
  agent_dir(dir.path(), "b", external("zz"));
  fs::permissions(dir.path() / "b" / "manifest.toml", fs::perms(0644));
  agent_dir(dir.path(), "a", external("a"));
  agent_dir(dir.path(), "bad", "[agent\n");
  agent_dir(dir.path(), "same", external("a"));
  write_file(outside.path() / "manifest.toml", external("linked"));
  fs::create_directories(dir.path() / "linked");
  fs::create_symlink(outside.path() / "manifest.toml", dir.path() / "linked" / "manifest.toml");
  ScopedCapture capture;

  const auto loaded = load_manifest_dir(dir.path());
  ASSERT_TRUE(loaded) << loaded.error().message;
  ASSERT_EQ(ids(*loaded).size(), 3U);
  EXPECT_EQ(ids(*loaded)[0], "a");
  EXPECT_EQ(ids(*loaded)[1], "a");
  EXPECT_EQ(ids(*loaded)[2], "zz");
  EXPECT_EQ(mode_of(dir.path() / "b" / "manifest.toml"), 0600U);
  auto found = warnings(capture);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"skipping malformed manifest.toml",
                                             "skipping manifest.toml whose permissions could not be repaired"}));
  const auto malformed = capture.sink().find(kLogTarget, "skipping malformed manifest.toml");
  ASSERT_EQ(malformed.size(), 1U);
  EXPECT_EQ(malformed[0].field("manifest")->get<std::string>(), (dir.path() / "bad" / "manifest.toml").string());
  EXPECT_TRUE(malformed[0].field("error")->get<std::string>().starts_with("manifest is not valid TOML: "));
}

TEST(ManifestDir, AManifestWhoseSignatureFailsStillLoadsWithOneWarning) {
  ScratchDir dir;
  const std::string zeros32(44, 'A');
  agent_dir(dir.path(), "signed",
            "[agent]\nid = \"signed\"\nname = \"N\"\n[publisher]\nkey_id = \"" + zeros32.substr(0, 43) +
                "=\"\nsignature = \"" + std::string(86, 'A') + "==\"\n[transport]\nkind = \"pure_data\"\n");
  ScopedCapture capture;
  const auto loaded = load_manifest_dir(dir.path());
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(ids(*loaded), std::vector<std::string>{"signed"});
  const auto events =
      capture.sink().find(kLogTarget, "manifest signature did not verify (phase 2 warn-only; phase 3 will reject)");
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].field("agent_id")->get<std::string>(), "signed");
  EXPECT_NE(events[0].field("error"), nullptr);
}

TEST(ManifestDir, WritingMakesThePrivateLayoutWhateverTheUmask) {
  ScratchDir dir;
  const auto manifest = AgentManifest::from_toml_str(external("alpha"));
  ASSERT_TRUE(manifest);
  fs::path written;
  {
    ScopedUmask umask(0);
    auto result = write_manifest(dir.path() / "agents", *manifest);
    ASSERT_TRUE(result) << result.error().message;
    written = *result;
  }
  EXPECT_EQ(written, dir.path() / "agents" / "alpha" / "manifest.toml");
  EXPECT_EQ(mode_of(dir.path() / "agents" / "alpha"), 0700U);
  EXPECT_EQ(mode_of(written), 0600U);
  EXPECT_EQ(names_in(written.parent_path()), std::vector<std::string>{"manifest.toml"});
  const auto back = AgentManifest::from_toml_str(read_file(written));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *manifest);
}

// Writers killed before their rename leave temporaries in the directories
// of agents whose manifests may never be written again; the first write
// into the directory removes them all, and keeps a live writer's.
TEST(ManifestDir, TheFirstWriteRemovesEveryAgentsTemporariesOfKilledWriters) {
  ScratchDir dir;
  fs::create_directories(dir.path() / "agents" / "beta");
  const auto left = halyn_testing::plant_temporaries(dir.path() / "agents" / "beta", ".manifest.toml.{pid}.4.tmp");
  const auto manifest = AgentManifest::from_toml_str(external("alpha"));
  ASSERT_TRUE(manifest);
  halyn_core::ForwardingFileSystem fresh;
  ASSERT_TRUE(write_manifest(dir.path() / "agents", *manifest, fresh));
  EXPECT_FALSE(fs::exists(left.of_gone_writer));
  EXPECT_TRUE(fs::exists(left.of_live_writer));
}

TEST(ManifestDir, WritingRefusesBadIdsAndValuesWithoutTouchingTheDisk) {
  ScratchDir dir;
  for (const char* id : {"../x", "a/b", ""}) {
    AgentManifest manifest;
    manifest.agent.id = id;
    const auto written = write_manifest(dir.path() / "agents", manifest);
    ASSERT_FALSE(written) << id;
    EXPECT_EQ(written.error().kind, SupervisorErrc::invalid_id) << id;
  }
  EXPECT_TRUE(dir.entries().empty());

  AgentManifest manifest;
  manifest.agent.id = "big";
  ExternalProcessTransport transport;
  transport.backoff_secs = std::uint64_t{1} << 63;
  manifest.transport = transport;
  const auto written = write_manifest(dir.path(), manifest);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, SupervisorErrc::invalid);
  EXPECT_TRUE(written.error().message.starts_with("serialize manifest: manifest is not valid TOML: "))
      << written.error().message;
  EXPECT_FALSE(fs::exists(dir.path() / "big" / "manifest.toml"));

  write_file(dir.path() / "target.toml", "");
  fs::create_directories(dir.path() / "linked");
  fs::create_symlink(dir.path() / "target.toml", dir.path() / "linked" / "manifest.toml");
  manifest.agent.id = "linked";
  manifest.transport = halyn_bundle::PureData{};
  const auto refused = write_manifest(dir.path(), manifest);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, SupervisorErrc::io);
  EXPECT_EQ(read_file(dir.path() / "target.toml"), "");
}

TEST(ManifestDir, ReapingRemovesUnkeptAgentDirectoriesOnly) {
  ScratchDir dir;
  ScratchDir outside;
  agent_dir(dir.path(), "a", external("a"));
  agent_dir(dir.path(), "b", external("b"));
  fs::create_directories(dir.path() / "c");
  agent_dir(outside.path(), "x", external("x"));
  fs::create_symlink(outside.path() / "x", dir.path() / "x");

  auto removed = reap_stale(dir.path(), {"a"});
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::string>{"b", "x"}));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a", "c"}));
  EXPECT_TRUE(fs::is_regular_file(outside.path() / "x" / "manifest.toml"));
  EXPECT_TRUE(reap_stale(dir.path() / "absent", {}).empty());
}

TEST(ManifestDir, ConversionToASpecFollowsTheProgramRuleThenTheAllowList) {
  ScratchDir bin(halyn_testing::stand_in_root());
  write_file(bin.path() / "python3", "");
  fs::permissions(bin.path() / "python3", fs::perms(0755));
  halyn_testing::ScopedEnv path("PATH", bin.path().string().c_str());
  const struct {
    std::string transport;
    std::string command;  // or the error text, {} standing for the id
    bool ok;
  } cases[] = {
      {"command = \"/usr/local/bin/agent\"\n", "/usr/local/bin/agent", true},
      {"command = \"\"\ninterpreter = \"python3\"\n", (bin.path() / "python3").string(), true},
      {"command = \"/bin/x\"\ninterpreter = \"python3\"\n",
       "agent `t` sets both `command` and `interpreter`; set either `command` (absolute) or `interpreter` "
       "(PATH-resolved), not both",
       false},
      {"health_url = \"http://h\"\n",
       "agent `t` has transport.kind=external_process but no `command` or `interpreter`; health_url-only entries "
       "are tracked but not spawned by the supervisor in this phase.",
       false},
      {"interpreter = \"absent-tool\"\nmethod_allowlist = [\"nope\"]\n",
       "invalid agent command: interpreter not found on $PATH ('absent-tool')", false},
      {"command = \"/bin/x\"\nmethod_allowlist = [\"nope\", \"agents.list\"]\n",
       "invalid method_allowlist entries (not agent-usable daemon methods): nope", false},
  };
  for (const auto& c : cases) {
    const auto manifest = AgentManifest::from_toml_str(external("t", c.transport));
    ASSERT_TRUE(manifest) << c.transport << manifest.error().message;
    const auto spec = to_agent_spec(*manifest);
    if (!c.ok) {
      ASSERT_FALSE(spec) << c.transport;
      EXPECT_EQ(spec.error().message, c.command);
      continue;
    }
    ASSERT_TRUE(spec) << c.transport << spec.error().message;
    EXPECT_EQ(spec->command, c.command);
  }

  const auto pure = AgentManifest::from_toml_str("[agent]\nid = \"p\"\nname = \"P\"\n[transport]\nkind = \"pure_data\"\n");
  ASSERT_TRUE(pure);
  EXPECT_FALSE(is_supervisable(*pure));
  EXPECT_EQ(to_agent_spec(*pure).error().message,
            "agent `p` is a pure_data bundle; supervisor cannot spawn it. Pure-data agents are loaded by the runtime "
            "in a later phase.");

  const auto listed = AgentManifest::from_toml_str(
      external("t", "command = \"/bin/x\"\nmethod_allowlist = [\"agents.list\", \"agents.list\"]\n"));
  ASSERT_TRUE(listed);
  const auto spec = to_agent_spec(*listed);
  ASSERT_TRUE(spec) << spec.error().message;
  EXPECT_EQ(spec->method_allowlist, std::vector<std::string>{"agents.list"});
}

TEST(ManifestDir, SupervisableMeansACommandOrNoHealthUrl) {
  const struct {
    std::string transport;
    bool supervisable;
  } cases[] = {
      {"command = \"/bin/x\"\n", true},
      {"", true},
      {"health_url = \"http://h\"\n", false},
      {"command = \"/bin/x\"\nhealth_url = \"http://h\"\n", true},
      {"command = \"\"\nhealth_url = \"http://h\"\n", false},
  };
  for (const auto& c : cases) {
    const auto manifest = AgentManifest::from_toml_str(external("t", c.transport));
    ASSERT_TRUE(manifest) << c.transport;
    EXPECT_EQ(is_supervisable(*manifest), c.supervisable) << c.transport;
  }
}

TEST(ManifestDir, ALegacySpecBecomesAManifestOfItsAgentAndTransportOnly) {
  AgentSpec spec;
  spec.id = "legacy";
  spec.name = "Legacy";
  spec.command = "/bin/agent";
  spec.restart = halyn_registry::managed_agents::RestartPolicy::always;
  spec.max_restarts = 3;
  const AgentManifest manifest = from_legacy_spec(spec);
  const auto text = AgentManifest::to_toml_string(manifest);
  ASSERT_TRUE(text);
  for (const char* absent : {"[publisher]", "[runtime]", "[lifecycle]", "[capabilities", "capabilities =",
                             "interpreter", "sha256", "binary_url", "health_url"}) {
    EXPECT_EQ(text->find(absent), std::string::npos) << absent << "\n" << *text;
  }
  for (const char* present : {"kind = \"external_process\"", "restart = \"always\"", "max_restarts = 3",
                              "command = \"/bin/agent\""}) {
    EXPECT_NE(text->find(present), std::string::npos) << present << "\n" << *text;
  }
  const auto back = to_agent_spec(manifest);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, spec);
}

}  // namespace manifest_dir_test
