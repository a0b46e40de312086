#include "halyn/registry/managed_agents/agents_file.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "halyn/core/fault_injection_file_system.hpp"
#include "halyn/testing/file_fixtures.hpp"
#include "halyn/testing/scratch_dir.hpp"
#include "registry_fixtures.hpp"

namespace agents_file_test {

namespace fs = std::filesystem;
using namespace halyn_registry::managed_agents;
using halyn_core::FaultInjectionFileSystem;
using halyn_core::FsCall;
using halyn_testing::mode_of;
using halyn_testing::read_file;
using halyn_testing::ScratchDir;
using halyn_testing::write_file;
using registry_fixtures::ScopedUmask;

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

AgentSpec spec(std::string id) {
  AgentSpec out;
  out.id = std::move(id);
  out.name = "Agent";
  out.command = "/bin/agent";
  return out;
}

TEST(AgentsFile, WritesThePrettyLayoutPrivatelyWhateverTheUmask) {
  ScratchDir dir;
  const fs::path path = dir.path() / "state" / "agents.json";
  Manifest manifest;
  manifest.agents.push_back(spec("a"));
  manifest.agents[0].env = {{"K", "v"}};
  manifest.agents[0].method_allowlist = std::vector<std::string>{};
  {
    ScopedUmask umask(0);
    ASSERT_TRUE(write_json_atomic(path, manifest));
  }
  EXPECT_EQ(read_file(path),
            "{\n"
            "  \"agents\": [\n"
            "    {\n"
            "      \"id\": \"a\",\n"
            "      \"name\": \"Agent\",\n"
            "      \"command\": \"/bin/agent\",\n"
            "      \"args\": [],\n"
            "      \"cwd\": null,\n"
            "      \"env\": {\n"
            "        \"K\": \"v\"\n"
            "      },\n"
            "      \"restart\": \"on_failure\",\n"
            "      \"max_restarts\": 10,\n"
            "      \"backoff_secs\": 5,\n"
            "      \"auto_start\": false,\n"
            "      \"token\": \"\",\n"
            "      \"method_allowlist\": [],\n"
            "      \"capabilities\": []\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(mode_of(path) & 0777, 0600U);
  EXPECT_EQ(mode_of(path.parent_path()) & 0777, 0700U);
  EXPECT_EQ(entries(path.parent_path()), std::vector<std::string>{"agents.json"});
  const auto loaded = load_manifest(path);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(*loaded, manifest.agents);

  ASSERT_TRUE(write_json_atomic(path, Manifest{}));
  EXPECT_EQ(read_file(path), "{\n  \"agents\": []\n}");
}

TEST(AgentsFile, APathWithoutParentCreatesNothing) {
  for (const char* path : {"", "/"}) {
    const auto written = write_json_atomic(path, Manifest{});
    ASSERT_FALSE(written) << path;
    EXPECT_EQ(written.error().kind, SupervisorErrc::io);
    EXPECT_EQ(written.error().message, "supervisor I/O error: manifest path has no parent");
  }
}

TEST(AgentsFile, AFailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
  const struct {
    FsCall call;
    int error;
  } cases[] = {{FsCall::write, ENOSPC}, {FsCall::sync, EIO}};
  for (const auto& c : cases) {
    ScratchDir dir;
    const fs::path path = dir.path() / "agents.json";
    write_file(path, R"({"agents":[]})");
    fs::permissions(path, fs::perms(0600));
    FaultInjectionFileSystem faulty(dir.path());
    faulty.inject({.call = c.call, .error = c.error});
    Manifest manifest;
    manifest.agents.push_back(spec("a"));
    const auto written = write_json_atomic(path, manifest, faulty);
    ASSERT_FALSE(written) << c.error;
    EXPECT_EQ(written.error().kind, SupervisorErrc::io);
    EXPECT_EQ(written.error().os_errno(), c.error);
    EXPECT_EQ(read_file(path), R"({"agents":[]})");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"agents.json"});
  }
}

TEST(AgentsFile, WriteFailsWhenTheParentIsAFile) {
  ScratchDir dir;
  write_file(dir.path() / "file", "");
  const auto written = write_json_atomic(dir.path() / "file" / "agents.json", Manifest{});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, SupervisorErrc::io);
}

TEST(AgentsFile, LoadingReadsListsAndRefusesWhatIsNotOne) {
  const struct {
    std::string content;
    // Ids read, or the start of the error's text.
    std::vector<std::string> ids;
    std::string fault;
  } cases[] = {
      {"{}", {}, ""},
      {R"({"agents":[],"other":1})", {}, ""},
      {R"([[{"id":"b","name":"B","command":"/b"}]])", {"b"}, ""},
      {R"({"agents":[{"id":"z","name":"Z","command":"/z"},{"id":"a","name":"A","command":"/a"}]})", {"z", "a"}, ""},
      {R"({"agents":[],"agents":[]})", {}, "supervisor JSON error: duplicate field `agents`"},
      {R"({"agents":[{"id":"a","name":"A"}]})", {}, "supervisor JSON error: missing field `command`"},
      {R"({"agents":[{"id":"a","name":"A","command":"/a","restart":"Always"}]})", {},
       "supervisor JSON error: unknown variant `Always`"},
      {"{", {}, "supervisor JSON error: "},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const fs::path path = dir.path() / "agents.json";
    write_file(path, c.content);
    fs::permissions(path, fs::perms(0644));
    const auto loaded = load_manifest(path);
    EXPECT_EQ(mode_of(path) & 0777, 0600U) << c.content;
    if (!c.fault.empty()) {
      ASSERT_FALSE(loaded) << c.content;
      EXPECT_EQ(loaded.error().kind, SupervisorErrc::json);
      EXPECT_TRUE(loaded.error().message.starts_with(c.fault)) << loaded.error().message;
      continue;
    }
    ASSERT_TRUE(loaded) << c.content << ": " << loaded.error().message;
    std::vector<std::string> ids;
    for (const AgentSpec& agent : *loaded) ids.push_back(agent.id);
    EXPECT_EQ(ids, c.ids) << c.content;
  }
}

TEST(AgentsFile, LoadingAMissingFileIsEmptyAndALinkIsRefused) {
  ScratchDir dir;
  const auto missing = load_manifest(dir.path() / "agents.json");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
  EXPECT_TRUE(entries(dir.path()).empty());

  write_file(dir.path() / "real.json", "{}");
  fs::create_symlink(dir.path() / "real.json", dir.path() / "agents.json");
  const auto linked = load_manifest(dir.path() / "agents.json");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message, "supervisor I/O error: private manifest is not a regular file: " +
                                        (dir.path() / "agents.json").string());
}

}  // namespace agents_file_test
