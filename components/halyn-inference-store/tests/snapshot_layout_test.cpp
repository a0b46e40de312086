// The layout checks over small directory trees, one tree per edge case.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "halyn/inference/registry/snapshot_layout.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"
#include "registry_rows.hpp"

namespace snapshot_layout_test {

namespace fs = std::filesystem;
using namespace halyn_inference::registry;
using halyn_inference::schema::ModelSchema;

// Builds a tree under `root` from entries "path=content" (a file),
// "path/" (a directory) and "path@target" (a symbolic link); parents are
// made as needed.
void make_tree(const fs::path& root, const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) {
    if (const auto at = entry.find('@'); at != std::string::npos) {
      const fs::path link = root / entry.substr(0, at);
      fs::create_directories(link.parent_path());
      fs::create_symlink(entry.substr(at + 1), link);
    } else if (const auto eq = entry.find('='); eq != std::string::npos) {
      const fs::path file = root / entry.substr(0, eq);
      fs::create_directories(file.parent_path());
      std::ofstream(file, std::ios::binary) << entry.substr(eq + 1);
    } else {
      fs::create_directories(root / entry);
    }
  }
}

void set_mtime(const fs::path& path, time_t seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

ModelSchema mlx_row(const std::string& name, const std::string& capabilities = R"(["generate"])") {
  return registry_rows::row("mlx/x", name, R"({"type":"mlx","hf_repo":"org/repo"})",
                            R"("capabilities":)" + capabilities);
}

constexpr const char* kIndex = "model.safetensors.index.json";

TEST(SnapshotLayout, Predicates) {
  using Check = std::function<bool(const fs::path&)>;
  const Check complete = [](const fs::path& d) { return mlx_layout_complete(false, d); };
  const Check diffusers_complete = [](const fs::path& d) { return mlx_layout_complete(true, d); };
  const Check has_weights = [](const fs::path& d) { return mlx_dir_has_weights(d); };
  const Check contains = [](const fs::path& d) { return snapshot_contains_ext(d); };
  const Check looks_ready = [](const fs::path& d) { return snapshot_looks_ready(d); };
  const Check no_missing_shards = [](const fs::path& d) { return missing_weight_shards(d).empty(); };
  const Check flux_complete = [](const fs::path& d) { return mlx_snapshot_complete(mlx_row(std::string(kFluxLiteName), R"(["image_generation"])"), d); };
  const Check other_complete = [](const fs::path& d) { return mlx_snapshot_complete(mlx_row("Other", R"(["image_generation"])"), d); };
  const Check flux_aux_missing = [](const fs::path& d) { return auxiliary_mlx_files_missing(kFluxLiteName, "x/y", d); };
  const Check repo_aux_missing = [](const fs::path& d) { return auxiliary_mlx_files_missing("Other", kFluxLiteRepo, d); };
  const Check other_aux_missing = [](const fs::path& d) { return auxiliary_mlx_files_missing("Other", "x/y", d); };

  const std::string shards_ab = std::string(kIndex) + R"(={"weight_map":{"t1":"a.safetensors","t2":"b.safetensors"}})";
  struct Case {
    const char* what;
    std::vector<std::string> tree;  // under "model/"
    Check check;
    bool expected;
  };
  const Case cases[] = {
      {"config and weights", {"model/config.json={}", "model/model.safetensors=w"}, complete, true},
      {"zero-byte config", {"model/config.json=", "model/model.safetensors=w"}, complete, false},
      {"no config", {"model/model.safetensors=w"}, complete, false},
      {"zero-byte weights", {"model/config.json={}", "model/model.safetensors="}, complete, false},
      {"diffusers: weights in a component", {"model/transformer/diffusion.safetensors=w"}, diffusers_complete, true},
      {"weights four levels down", {"model/a/b/c/d/w.safetensors=w"}, has_weights, true},
      {"weights five levels down", {"model/a/b/c/d/e/w.safetensors=w"}, has_weights, false},
      {"weights behind a linked directory", {"elsewhere/w.safetensors=w", "model/link@../elsewhere"}, has_weights,
       false},
      {"linked directory, any-depth scan", {"elsewhere/w.safetensors=w", "model/link@../elsewhere"}, contains, true},
      {"linked file counts", {"elsewhere/w.safetensors=w", "model/w.safetensors@../elsewhere/w.safetensors"},
       has_weights, true},
      {"capital extension, weight scan", {"model/W.SAFETENSORS=w"}, has_weights, false},
      {"capital extension, any-case scan", {"model/W.SAFETENSORS=w"}, contains, true},
      {"dot-file is no weight", {"model/.safetensors=w"}, contains, false},
      {"link loop ends the scan", {"model/loop@.", "model/deeper/up@.."}, contains, false},
      {"shards all there", {"model/" + shards_ab, "model/a.safetensors=w", "model/b.safetensors=w"}, has_weights,
       true},
      {"a shard missing", {"model/" + shards_ab, "model/a.safetensors=w"}, has_weights, false},
      {"index wins over the scan", {"model/" + shards_ab, "model/other.safetensors=w"}, has_weights, false},
      {"weight_map an array",
       {std::string("model/") + kIndex + R"(={"weight_map":["a.safetensors"]})", "model/a.safetensors=w"},
       has_weights, false},
      {"index not JSON", {std::string("model/") + kIndex + "={", "model/a.safetensors=w"}, has_weights, false},
      {"empty weight_map", {std::string("model/") + kIndex + R"(={"weight_map":{}})"}, has_weights, false},
      {"empty shard: weights incomplete",
       {"model/" + shards_ab, "model/a.safetensors=w", "model/b.safetensors="}, has_weights, false},
      {"empty shard: not missing", {"model/" + shards_ab, "model/a.safetensors=w", "model/b.safetensors="},
       no_missing_shards, true},
      {"shard as a directory: not missing", {"model/" + shards_ab, "model/a.safetensors=w", "model/b.safetensors/"},
       no_missing_shards, true},
      {"absent shard is missing", {"model/" + shards_ab, "model/a.safetensors=w"}, no_missing_shards, false},
      {"config.json of zero bytes looks ready", {"model/config.json="}, looks_ready, true},
      {"model_index.json looks ready", {"model/model_index.json={}"}, looks_ready, true},
      {"nothing looks ready", {"model/readme.md=x"}, looks_ready, false},
      {"Flux without its tokenizer", {"model/transformer/w.safetensors=w"}, flux_complete, false},
      {"Flux with its tokenizer", {"model/transformer/w.safetensors=w", "model/tokenizer_2/tokenizer.json={}"},
       flux_complete, true},
      {"another model needs no tokenizer", {"model/transformer/w.safetensors=w"}, other_complete, true},
      {"Flux by name lacks the file", {"model/"}, flux_aux_missing, true},
      {"Flux by repository lacks the file", {"model/"}, repo_aux_missing, true},
      {"Flux has the file", {"model/tokenizer_2/tokenizer.json={}"}, flux_aux_missing, false},
      {"another model lacks nothing", {"model/"}, other_aux_missing, false},
  };
  for (const Case& c : cases) {
    halyn_testing::ScratchDir root;
    make_tree(root.path(), c.tree);
    EXPECT_EQ(c.check(root.path() / "model"), c.expected) << c.what;
  }
}

TEST(SnapshotLayout, ShardLists) {
  struct Case {
    const char* index;  // none: no index file
    std::optional<std::vector<std::string>> expected;
  };
  const Case cases[] = {
      {R"({"weight_map":{"a":"2.safetensors","b":"1.safetensors","c":"2.safetensors","d":7}})",
       std::vector<std::string>{"1.safetensors", "2.safetensors"}},
      {R"({"weight_map":{}})", std::vector<std::string>{}},
      {R"({"weight_map":["1.safetensors"]})", std::nullopt},
      {R"({"metadata":{}})", std::nullopt},
      {"[]", std::nullopt},
      {"not json", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    halyn_testing::ScratchDir root;
    if (c.index) std::ofstream(root.path() / kIndex) << c.index;
    EXPECT_EQ(sharded_weight_files(root.path() / kIndex), c.expected) << (c.index ? c.index : "no index");
  }
}

TEST(SnapshotLayout, CurrentSnapshot) {
  struct Case {
    const char* what;
    std::vector<std::string> tree;              // under the repository directory
    std::vector<std::pair<std::string, time_t>> times;  // snapshot → modification time
    std::optional<std::string> expected;        // the snapshot's name
  };
  const Case cases[] = {
      {"refs/main names a config-only snapshot",
       {"refs/main=aaa\n", "snapshots/aaa/config.json={}", "snapshots/bbb/config.json={}"},
       {{"aaa", 100}, {"bbb", 200}},
       "aaa"},
      {"refs/main names a missing snapshot",
       {"refs/main=zzz", "snapshots/aaa/config.json={}", "snapshots/bbb/config.json={}"},
       {{"aaa", 200}, {"bbb", 100}},
       "aaa"},
      {"refs/main blank", {"refs/main= \n", "snapshots/aaa/config.json={}"}, {{"aaa", 1}}, "aaa"},
      {"equal times: the path that sorts last",
       {"snapshots/aaa/config.json={}", "snapshots/ccc/config.json={}", "snapshots/bbb/config.json={}"},
       {{"aaa", 100}, {"bbb", 100}, {"ccc", 100}},
       "ccc"},
      {"snapshots that do not look ready are passed over",
       {"snapshots/aaa/config.json={}", "snapshots/bbb/readme=x"},
       {{"aaa", 100}, {"bbb", 200}},
       "aaa"},
      {"a linked snapshot directory counts",
       {"blobs/real/config.json={}", "snapshots/aaa@../blobs/real"},
       {},
       "aaa"},
      {"no snapshots directory", {"refs/main=aaa"}, {}, std::nullopt},
      {"no ready snapshot", {"snapshots/aaa/", "snapshots/file=x"}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    halyn_testing::ScratchDir repo;
    make_tree(repo.path(), c.tree);
    for (const auto& [name, time] : c.times) set_mtime(repo.path() / "snapshots" / name, time);
    const auto found = latest_huggingface_repo_snapshot_in(repo.path());
    EXPECT_EQ(found, c.expected ? std::optional(repo.path() / "snapshots" / *c.expected) : std::nullopt) << c.what;
  }
}

TEST(SnapshotLayout, PhysicalWeightsByRowKind) {
  using registry_rows::row;
  const std::string local = std::string(registry_rows::kLocal);
  const std::string mlx = R"({"type":"mlx","hf_repo":"org/repo"})";
  const std::string managed = R"({"type":"managed_vllm_mlx","hf_repo":"org/repo"})";
  const std::string snapshot_tree = "hub/models--org--repo/snapshots/abc/";
  const std::string kWhisper = R"({"type":"whisper_cpp","model":"large-v3-turbo-q5_0"})";
  struct Case {
    const char* what;
    ModelSchema row;
    std::vector<std::string> tree;  // under the root; models live in "models/"
    bool expected;
  };
  const Case cases[] = {
      {"GGUF without its tokenizer", row("l", "L", local), {"models/L/model.gguf=w"}, true},
      {"GGUF of zero bytes", row("l", "L", local), {"models/L/model.gguf="}, false},
      {"GGUF named otherwise", row("l", "L", local), {"models/L/m.gguf=w"}, false},
      {"unsafe name never reaches the disk", row("l", "../L", local), {"L/model.gguf=w", "models/"}, false},
      {"name with a backslash", row("l", "a\\b", local), {"models/a\\b/model.gguf=w"}, false},
      {"MLX in the models directory", row("m", "M", mlx), {"models/M/config.json={}", "models/M/w.safetensors=w"},
       true},
      {"MLX in the hub snapshot", row("m", "M", managed),
       {"models/", snapshot_tree + "config.json={}", snapshot_tree + "w.safetensors=w"}, true},
      {"MLX snapshot incomplete", row("m", "M", mlx), {"models/", snapshot_tree + "config.json={}"}, false},
      {"MLX nowhere", row("m", "M", mlx), {"models/"}, false},
      {"MLX under an unsafe name, snapshot present", row("m", "..", mlx),
       {"models/", snapshot_tree + "config.json={}", snapshot_tree + "w.safetensors=w"}, false},
      {"remote rows keep nothing here", row("r", "R", registry_rows::kRemote), {}, true},
      {"ollama", row("o", "O", R"({"type":"ollama","model_tag":"t"})"), {}, true},
      {"Apple's model", row("a", "A", R"({"type":"apple_foundation_models"})"), {}, true},
      {"whisper model cached", row("w", "W", kWhisper), {"state/models/whisper/ggml-large-v3-turbo-q5_0.bin=w"},
       true},
      {"whisper model of another name cached", row("w", "W", kWhisper),
       {"state/models/whisper/ggml-large-v3-q5_0.bin=w"}, false},
      {"whisper cache empty", row("w", "W", kWhisper), {"state/models/whisper/"}, false},
  };
  for (const Case& c : cases) {
    halyn_testing::ScratchDir root;
    halyn_testing::ScopedEnv state_root{"HALYN_HOME", (root.path() / "state").string()};
    make_tree(root.path(), c.tree);
    EXPECT_EQ(physical_weights_ready_with_huggingface_hub(c.row, root.path() / "models", root.path() / "hub"),
              c.expected)
        << c.what;
  }
}

}  // namespace snapshot_layout_test
