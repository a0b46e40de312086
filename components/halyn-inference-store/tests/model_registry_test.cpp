// The legacy GGUF registry: its model entries from the built-in catalog, lookups,
// and making a model's two files present against the loopback hub.
#include <cerrno>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "halyn/core/forwarding_file_system.hpp"
#include "halyn/core/log.hpp"
#include "halyn/inference/download/download.hpp"
#include "halyn/inference/gguf_models/model_registry.hpp"
#include "halyn/inference/registry/builtin_catalog.hpp"
#include "model_store_world.hpp"

namespace model_registry_test {

using namespace model_store_world;
using halyn_inference::gguf_models::ModelRegistry;
using halyn_inference::gguf_models::ModelSpec;

ModelSpec spec(std::string name) {
  return ModelSpec{std::move(name), "org/w", "weights.Q8.gguf", "org/tok", 4096, 0, 700, false};
}

struct Legacy {
  World world;
  std::shared_ptr<halyn_core::log::CapturingSink> log = std::make_shared<halyn_core::log::CapturingSink>();
  std::shared_ptr<halyn_core::log::Sink> previous = halyn_core::log::set_sink(log);
  ~Legacy() { halyn_core::log::set_sink(previous); }

  ModelRegistry registry(std::vector<ModelSpec> specs) const {
    return ModelRegistry(world.models, std::move(specs), world.options);
  }
  std::vector<std::string> downloads() const {
    std::vector<std::string> messages;
    for (const auto& event : log->events()) {
      if (event.target == "halyn_inference::models") messages.push_back(event.message);
    }
    return messages;
  }
};

TEST(LegacyGgufSpecs, TheSevenQwenRowsOfTheCatalogInOrder) {
  const auto catalog = halyn_inference::registry::builtin_catalog();
  const auto specs = halyn_inference::gguf_models::legacy_gguf_specs(catalog);
  std::vector<std::string> expected;
  for (const auto& row : catalog) {
    if (row.id.starts_with("qwen/")) expected.push_back(row.name);
  }
  std::vector<std::string> names;
  for (const auto& s : specs) names.push_back(s.name);
  EXPECT_EQ(names.size(), 7u);
  EXPECT_EQ(names, expected);
  EXPECT_NE(std::find(names.begin(), names.end(), "Qwen3-0.6B"), names.end());
  for (const auto& s : specs) {
    EXPECT_FALSE(s.weights_repo.empty() || s.weights_file.empty() || s.tokenizer_repo.empty()) << s.name;
  }
}

TEST(ModelRegistry, LookupFoldsAsciiCaseAndTheFirstSpecWins) {
  Legacy f;
  ModelSpec second = spec("qwen-tiny");
  second.weights_repo = "org/second";
  const auto registry = f.registry({spec("Qwen-Tiny"), second});
  ASSERT_NE(registry.find_spec("QWEN-TINY"), nullptr);
  EXPECT_EQ(registry.find_spec("QWEN-TINY")->weights_repo, "org/w");
  EXPECT_EQ(registry.find_spec("Qwen-Tiny "), nullptr);
  EXPECT_EQ(registry.find_spec("nope"), nullptr);
}

TEST(ModelRegistry, EnsureModelFetchesWhatIsMissingIntoTheSpecsDirectory) {
  Legacy f;
  f.world.hub.add_file("org/w", "weights.Q8.gguf", "weights");
  f.world.hub.add_file("org/tok", "tokenizer.json", "tok");
  const auto registry = f.registry({spec("Qwen-Tiny")});
  const auto dir = halyn_core::block_on(registry.ensure_model("qwen-TINY"));
  ASSERT_TRUE(dir.has_value()) << dir.error().message;
  EXPECT_EQ(*dir, f.world.models / "Qwen-Tiny") << "the entry's own name, not the one asked for";
  EXPECT_EQ(halyn_testing::read_file(*dir / "model.gguf"), "weights");
  EXPECT_TRUE(fs::is_symlink(*dir / "model.gguf"));
  EXPECT_EQ(f.downloads(), (std::vector<std::string>{"downloading model weights", "downloading tokenizer"}));

  const auto unknown = halyn_core::block_on(registry.ensure_model("other"));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message, "model not found: other");
}

TEST(ModelRegistry, BothFilesPresentTakeNoLockAndFetchNothing) {
  Legacy f;
  write(f.world.models / "Lockless-Model" / "model.gguf", "w");
  write(f.world.models / "Lockless-Model" / "tokenizer.json", "t");
  const auto registry = f.registry({spec("Lockless-Model")});
  const std::size_t locks = halyn_inference::download::model_locks().size();
  const auto dir = halyn_core::block_on(registry.ensure_model("Lockless-Model"));
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(halyn_inference::download::model_locks().size(), locks) << "a lock was made for a complete model";
  EXPECT_EQ(f.downloads(), std::vector<std::string>{});
  EXPECT_EQ(f.world.hub.paths().size(), 0u);
}

TEST(ModelRegistry, OnlyTheMissingTokenizerIsFetchedAndADanglingLinkIsReplaced) {
  Legacy f;
  write(f.world.models / "M" / "model.gguf", "w");
  fs::create_symlink(f.world.scratch / "gone", f.world.models / "M" / "tokenizer.json");
  f.world.hub.add_file("org/tok", "tokenizer.json", "tok");
  const auto registry = f.registry({spec("M")});
  ASSERT_TRUE(halyn_core::block_on(registry.ensure_model("M")).has_value());
  EXPECT_EQ(f.downloads(), std::vector<std::string>{"downloading tokenizer"});
  EXPECT_EQ(f.world.hub.paths(1), std::vector<std::string>{"/org/tok/resolve/main/tokenizer.json"});
  EXPECT_EQ(halyn_testing::read_file(f.world.models / "M" / "tokenizer.json"), "tok");
}

// Remembers the names of the files created through it.
class Creations final : public halyn_core::ForwardingFileSystem {
 public:
  halyn_core::FsResult<halyn_core::UniqueFd> open(int directory, const fs::path& path, int flags,
                                                  mode_t permissions) override {
    if (flags & O_CREAT) created.push_back(path.filename());
    return ForwardingFileSystem::open(directory, path, flags, permissions);
  }
  std::vector<std::string> created;
};

TEST(ModelRegistry, RefusedLinksGiveACopyThroughThePartialName) {
  Legacy f;
  f.world.hub.add_file("org/w", "weights.Q8.gguf", "weights");
  f.world.hub.add_file("org/tok", "tokenizer.json", "tok");
  Creations disk;
  f.world.options.fs = &disk;
  f.world.options.install.symlink = [](const fs::path&, const fs::path&) { return EPERM; };
  const auto registry = f.registry({spec("M")});
  ASSERT_TRUE(halyn_core::block_on(registry.ensure_model("M")).has_value());
  EXPECT_FALSE(fs::is_symlink(f.world.models / "M" / "model.gguf"));
  EXPECT_EQ(halyn_testing::read_file(f.world.models / "M" / "model.gguf"), "weights");
  EXPECT_NE(std::find(disk.created.begin(), disk.created.end(), "model.download.partial"), disk.created.end());
  EXPECT_NE(std::find(disk.created.begin(), disk.created.end(), "tokenizer.download.partial"), disk.created.end());
  EXPECT_FALSE(fs::exists(f.world.models / "M" / "model.download.partial"));
}

TEST(ModelRegistry, ListModelsCountsModelGgufAlone) {
  Legacy f;
  write(f.world.models / "A" / "model.gguf", "w");
  const auto registry = f.registry({spec("A"), spec("B")});
  const auto infos = registry.list_models();
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0].name, "A");
  EXPECT_TRUE(infos[0].downloaded) << "the missing tokenizer does not count";
  EXPECT_FALSE(infos[1].downloaded);
  EXPECT_EQ(infos[0].memory_mb, 700u);
  EXPECT_EQ(infos[0].context_length, 4096u);
}

}  // namespace model_registry_test
