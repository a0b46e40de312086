// Building the registry from the built-in rows, the daemon's models.json and
// the models found on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "halyn/core/log.hpp"
#include "halyn/home/home.hpp"
#include "halyn/inference/registry/availability.hpp"
#include "halyn/inference/registry/build_registry.hpp"
#include "halyn/inference/registry/builtin_catalog.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace build_registry_test {

namespace fs = std::filesystem;
using halyn_inference::registry::build_registry;
using halyn_inference::registry::UnifiedRegistry;
using halyn_inference::schema::ModelSource;
using halyn_testing::ScopedEnv;

constexpr const char* kUnreadable = "skipping unreadable models.json entry";

// A models.json row: a local model with a repository to download from.
std::string local_row(const std::string& id, const std::string& name) {
  return R"({"id":")" + id + R"(","name":")" + name +
         R"(","provider":"me","family":"f","capabilities":["generate"],"context_length":1,)"
         R"("source":{"type":"local","hf_repo":"org/repo","hf_filename":"m.gguf","tokenizer_repo":"org/repo"}})";
}

struct Scene {
  halyn_testing::ScratchDir root;
  ScopedEnv halyn_home{"HALYN_HOME", (root.path() / "state").string()};
  ScopedEnv hub{"HF_HUB_CACHE", (root.path() / "hub").string()};
  Scene() { fs::create_directories(models()); fs::create_directories(root.path() / "state"); }
  fs::path models() const { return root.path() / "models"; }
  void models_json(const std::string& text) const { std::ofstream(root.path() / "state" / "models.json") << text; }
  void model_file(const std::string& relative) const {
    fs::create_directories((models() / relative).parent_path());
    std::ofstream(models() / relative) << "w";
  }
  UnifiedRegistry build() const { return build_registry(models(), root.path() / "state"); }
};

std::set<std::string> ids(const UnifiedRegistry& r) {
  std::set<std::string> out;
  for (const auto& [id, row] : r.schemas) out.insert(id);
  return out;
}

std::set<std::string> builtin_ids() {
  std::set<std::string> out;
  for (const auto& row : halyn_inference::registry::builtin_catalog()) out.insert(row.id);
  return out;
}

TEST(BuildRegistry, RegisteredRows) {
  const auto builtin = builtin_ids();
  auto plus = [&](std::set<std::string> more) {
    more.insert(builtin.begin(), builtin.end());
    return more;
  };
  struct Case {
    const char* what;
    std::optional<std::string> models_json;
    std::set<std::string> ids;
    std::vector<std::optional<std::size_t>> warned;  // the index of each WARN, none for the file
  };
  const Case cases[] = {
      {"no models.json", std::nullopt, builtin, {}},
      {"an empty list", "[]", builtin, {}},
      {"a built-in id replaced and a new id added",
       "[" + local_row("openai/o3:latest", "mine") + "," + local_row("my-model", "My") + "]", plus({"my-model"}), {}},
      {"not JSON", "[{", builtin, {std::nullopt}},
      {"not a list", R"({"id":"x"})", builtin, {std::nullopt}},
      {"one bad row among good ones",
       "[" + local_row("good-1", "G1") + R"(,{"id":"bad"},)" + local_row("good-2", "G2") + "]",
       plus({"good-1", "good-2"}),
       {1}},
  };
  for (const Case& c : cases) {
    Scene scene;
    if (c.models_json) scene.models_json(*c.models_json);
    halyn_core::log::ScopedCapture capture;
    const UnifiedRegistry registry = scene.build();
    EXPECT_EQ(ids(registry), c.ids) << c.what;
    EXPECT_TRUE(registry.auto_discovered.empty()) << c.what;
    const auto warnings = capture.sink().find("halyn_inference::registry", kUnreadable);
    ASSERT_EQ(warnings.size(), c.warned.size()) << c.what;
    for (std::size_t i = 0; i < warnings.size(); ++i) {
      EXPECT_EQ(warnings[i].level, halyn_core::log::Level::warn);
      EXPECT_EQ(*warnings[i].field("path"), (scene.root.path() / "state" / "models.json").string()) << c.what;
      ASSERT_NE(warnings[i].field("error"), nullptr);
      const auto* index = warnings[i].field("index");
      EXPECT_EQ(index ? std::optional<std::size_t>(index->get<std::size_t>()) : std::nullopt, c.warned[i]) << c.what;
    }
  }
  Scene scene;
  scene.models_json("[" + local_row("openai/o3:latest", "mine") + "]");
  const auto registry = scene.build();
  EXPECT_EQ(registry.get("openai/o3:latest")->name, "mine");
  EXPECT_TRUE(std::holds_alternative<ModelSource::Local>(registry.get("openai/o3:latest")->source));
}

TEST(BuildRegistry, NoStateRootGivesOnlyTheBuiltinRows) {
  halyn_testing::ScratchDir models;
  ScopedEnv halyn_home{"HALYN_HOME", nullptr};
  ScopedEnv home{"HOME", nullptr};
  // Without HALYN_HOME the state root comes from the home directory, which
  // may hold anything: only an unset root is certain to give no rows.
  if (halyn_home::root()) GTEST_SKIP() << "this user has a home directory";
  EXPECT_EQ(ids(build_registry(models.path(), models.path())), builtin_ids());
}

TEST(BuildRegistry, Discovery) {
  Scene scene;
  scene.models_json("[" + local_row("taken-id", "Registered") + "]");
  scene.model_file("fresh/b.gguf");
  scene.model_file("fresh/a.gguf");
  scene.model_file("taken-id/x.gguf");      // already an id
  scene.model_file("Registered/x.gguf");    // already a row's name
  scene.model_file("Qwen3-0.6B/x.gguf");    // a built-in row's name
  scene.model_file("no-weights/readme.md");
  scene.model_file(".hidden/x.gguf");
  scene.model_file("stray.gguf");           // not a directory
  const UnifiedRegistry registry = scene.build();
  EXPECT_EQ(registry.auto_discovered, std::set<std::string>{"fresh"});
  const auto expected = [] {
    std::set<std::string> all = builtin_ids();
    all.insert({"taken-id", "fresh"});
    return all;
  }();
  EXPECT_EQ(ids(registry), expected);
  const auto* fresh = registry.get("fresh");
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->name, "fresh");
  const auto& source = std::get<ModelSource::Local>(fresh->source);
  EXPECT_EQ(source.hf_repo, "");
  EXPECT_EQ(source.hf_filename, "a.gguf");
  EXPECT_EQ(registry.get("Registered"), nullptr);

  UnifiedRegistry pruned = registry.clone();
  pruned.prune_missing_on_disk_models();
  EXPECT_NE(pruned.get("fresh"), nullptr);
  fs::remove_all(scene.models() / "fresh");
  pruned.prune_missing_on_disk_models();
  EXPECT_EQ(pruned.get("fresh"), nullptr);
  EXPECT_TRUE(pruned.auto_discovered.empty());
}

// A name from models.json is joined to the models directory only when it is
// one safe path component.
TEST(BuildRegistry, UnsafeRegisteredNameStaysUnavailable) {
  Scene scene;
  scene.models_json("[" + local_row("escape", "../x") + "," + local_row("fine", "fine") + "]");
  fs::create_directories(scene.root.path() / "x");
  std::ofstream(scene.root.path() / "x" / "model.gguf") << "w";
  std::ofstream(scene.root.path() / "x" / "tokenizer.json") << "{}";
  UnifiedRegistry registry = scene.build();
  halyn_inference::registry::refresh_availability_with(registry, false, false, false);
  EXPECT_FALSE(registry.get("escape")->available);
  EXPECT_FALSE(registry.get("escape")->weights_ready);
  EXPECT_EQ(registry.ready_without_download("escape"), false);
  EXPECT_TRUE(registry.get("fine")->available);  // it can be downloaded
}

}  // namespace build_registry_test
