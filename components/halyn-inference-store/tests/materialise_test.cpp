// Making local models present from the loopback hub: the result, the exact
// events, the provenance lines and the hub requests of each case.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <algorithm>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fake_hub.hpp"
#include "halyn/core/env.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/inference/registry/materialise.hpp"
#include "halyn/inference/provenance/provenance.hpp"
#include "halyn/testing/file_fixtures.hpp"
#include "halyn/testing/manual_clock.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"
#include "model_store_world.hpp"
#include "registry_rows.hpp"

namespace materialise_test {

using halyn_core::json::Json;
using namespace model_store_world;

using registry_rows::row;

const std::string kGguf =
    R"({"type":"local","hf_repo":"org/w","hf_filename":"weights.Q8.gguf","tokenizer_repo":"org/tok"})";
const std::string kGgufNoRepo = R"({"type":"local","hf_repo":"","hf_filename":"","tokenizer_repo":""})";
const std::string kMlx = R"({"type":"mlx","hf_repo":"org/mlx"})";
const std::string kDiffusers = R"({"type":"mlx","hf_repo":"org/diff"})";

struct Case {
  std::string name;
  std::string id;
  // Puts files on disk and on the hub.
  std::function<void(World&)> arrange;
  // The result directory relative to the scratch root, or the error text
  // with {models} for the models directory and {hub} for the hub's address.
  std::string result;
  std::vector<std::string> events;
  std::vector<std::string> requests;
};

std::vector<halyn_inference::schema::ModelSchema> case_rows() {
  return {
      row("gguf/t", "T", kGguf, R"("cost":{"size_mb":5})"),
      row("gguf/bare", "Bare", kGgufNoRepo),
      row("mlx/m", "M", kMlx, R"("cost":{"size_mb":7})"),
      row("mlx/diff", "Diff", kDiffusers, R"("capabilities":["image_generation"])"),
      row("mlx/none", "None", R"({"type":"mlx","hf_repo":"org/none"})", R"("capabilities":["image_generation"])"),
      row("mlx/evil", "Evil", R"({"type":"mlx","hf_repo":"org/evil"})", R"("capabilities":["image_generation"])"),
      row("mlx/flux", "Flux-1.lite-8B-MLX-Q4", R"({"type":"mlx","hf_repo":"mlx-community/Flux-1.lite-8B-MLX-Q4"})",
          R"("capabilities":["image_generation"])"),
      row("mlx/weightfile", "Named", R"({"type":"mlx","hf_repo":"org/named","hf_weight_file":"../../escape"})"),
      row("whisper/w", "W", R"({"type":"whisper_cpp","model":"w"})"),
      row("bad/name", "../x", kGguf),
  };
}

void mlx_repo(World& w) {
  w.hub.add_file("org/mlx", "config.json", "{}");
  w.hub.add_file("org/mlx", "tokenizer.json", "tok");
}

TEST(EnsureLocal, Cases) {
  const std::vector<Case> cases = {
      {"GGUF with both files missing", "gguf/t",
       [](World& w) {
         w.hub.add_file("org/w", "weights.Q8.gguf", "weights");
         w.hub.add_file("org/tok", "tokenizer.json", "tok");
       },
       "models/T",
       {"Started size=5 T", "FileStarted 1/2 size=5 model weights", "FileFinished model weights",
        "FileStarted 2/2 size=0 tokenizer", "FileFinished tokenizer", "Ready T"},
       {"/org/w/resolve/main/weights.Q8.gguf", "/org/tok/resolve/main/tokenizer.json"}},
      {"GGUF with only model.gguf", "T",
       [](World& w) {
         write(w.models / "T" / "model.gguf", "weights");
         w.hub.add_file("org/tok", "tokenizer.json", "tok");
       },
       "models/T",
       {"Started size=5 T", "FileStarted 2/2 size=0 tokenizer", "FileFinished tokenizer", "Ready T"},
       {"/org/tok/resolve/main/tokenizer.json"}},
      {"GGUF without a repository, tokenizer missing", "gguf/bare",
       [](World& w) { write(w.models / "Bare" / "model.gguf", "weights"); },
       "inference failed: Bare: discovered on disk at {models}/Bare but not loadable — the GGUF backend reads "
       "`model.gguf` and `tokenizer.json` from the model directory, and this one is missing tokenizer.json. Rename "
       "the weight file to `model.gguf` and add the tokenizer, or register the model against its HuggingFace repo so "
       "HALYN can fetch both.",
       {"Started size=0 Bare", "Failed {error}"},
       {}},
      {"GGUF without a repository, both missing", "gguf/bare", [](World&) {},
       "inference failed: Bare: discovered on disk at {models}/Bare but not loadable — the GGUF backend reads "
       "`model.gguf` and `tokenizer.json` from the model directory, and this one is missing model.gguf and "
       "tokenizer.json. Rename the weight file to `model.gguf` and add the tokenizer, or register the model against "
       "its HuggingFace repo so HALYN can fetch both.",
       {"Started size=0 Bare", "Failed {error}"},
       {}},
      {"MLX with a single weight file", "mlx/m",
       [](World& w) {
         mlx_repo(w);
         w.hub.add_file("org/mlx", "model.safetensors", "w");
       },
       "models/M",
       {"Started size=7 M", "FileStarted 0/0 size=7 config", "FileStarted 0/0 size=0 tokenizer",
        "FileStarted 0/0 size=7 model weights", "Ready M"},
       {"/org/mlx/resolve/main/config.json", "/org/mlx/resolve/main/tokenizer.json",
        "/org/mlx/resolve/main/vocab.json", "/org/mlx/resolve/main/merges.txt",
        "/org/mlx/resolve/main/tokenizer.model", "/org/mlx/resolve/main/tokenizer.vocab",
        "/org/mlx/resolve/main/vocab.txt", "/org/mlx/resolve/main/tokenizer_config.json",
        "/org/mlx/resolve/main/model.safetensors"}},
      {"MLX sharded, one shard named for two tensors, tokenizer present", "mlx/m",
       [](World& w) {
         mlx_repo(w);
         write(w.models / "M" / "tokenizer.json", "tok");
         w.hub.add_file("org/mlx", "model.safetensors.index.json",
                        R"({"weight_map":{"a":"s1.safetensors","b":"s2.safetensors","c":"s1.safetensors","d":3}})");
         w.hub.add_file("org/mlx", "s1.safetensors", "1");
         w.hub.add_file("org/mlx", "s2.safetensors", "2");
       },
       "models/M",
       {"Started size=7 M", "FileStarted 0/0 size=7 config", "FileStarted 0/0 size=7 model weights",
        "FileStarted 1/2 size=0 weights part 1", "FileFinished weights part 1",
        "FileStarted 2/2 size=0 weights part 2", "FileFinished weights part 2", "Ready M"},
       {"/org/mlx/resolve/main/config.json", "/org/mlx/resolve/main/tokenizer_config.json",
        "/org/mlx/resolve/main/model.safetensors", "/org/mlx/resolve/main/model.safetensors.index.json",
        "/org/mlx/resolve/main/s1.safetensors", "/org/mlx/resolve/main/s2.safetensors"}},
      {"a complete MLX model directory", "mlx/m",
       [](World& w) {
         write(w.models / "M" / "config.json", "{}");
         write(w.models / "M" / "model.safetensors", "w");
       },
       "models/M", {}, {}},
      {"a complete hub snapshot", "mlx/m",
       [](World& w) {
         const fs::path snapshot = w.cache / "models--org--mlx" / "snapshots" / "abc";
         write(snapshot / "config.json", "{}");
         write(snapshot / "model.safetensors", "w");
         write(w.cache / "models--org--mlx" / "refs" / "main", "abc");
       },
       "hub/models--org--mlx/snapshots/abc", {}, {}},
      {"Flux missing its second tokenizer", "mlx/flux",
       [](World& w) {
         write(w.models / "Flux-1.lite-8B-MLX-Q4" / "transformer" / "x.safetensors", "w");
         w.hub.add_file("Freepik/flux.1-lite-8B", "tokenizer_2/tokenizer.json", "tok2");
       },
       "models/Flux-1.lite-8B-MLX-Q4",
       {"Started size=0 Flux-1.lite-8B-MLX-Q4", "Ready Flux-1.lite-8B-MLX-Q4"},
       {"/Freepik/flux.1-lite-8B/resolve/main/tokenizer_2/tokenizer.json"}},
      {"a diffusers listing", "mlx/diff",
       [](World& w) {
         w.hub.set_meta("org/diff", Json{{"siblings", {".gitattributes", "README.md", "notes.MD", "sub/.keep",
                                                       "model_index.json"}}});
         w.hub.add_file("org/diff", "sub/.keep", "k");
         w.hub.add_file("org/diff", "model_index.json", "{}");
       },
       "model download failed: org/diff: snapshot fetched but no component weights found",
       {"Started size=0 Diff", "FileStarted 1/2 size=0 sub/.keep", "FileFinished sub/.keep",
        "FileStarted 2/2 size=0 model_index.json", "FileFinished model_index.json", "Failed {error}"},
       {"/api/models/org/diff", "/org/diff/resolve/main/sub/.keep", "/org/diff/resolve/main/model_index.json"}},
      {"a listing answered 404", "mlx/none", [](World&) {}, "model download failed: list org/none: 404 Not Found",
       {"Started size=0 None", "Failed {error}"},
       {"/api/models/org/none"}},
      {"a listing past its cap", "mlx/none",
       [](World& w) {
         w.hub.server().script(
             {{"GET /api/models/org/none", {{"generate", {{"size", (std::uint64_t{64} << 20) + 1}}}}}});
       },
       "model download failed: list org/none: response body from {hub}/api/models/org/none is over the cap of "
       "67108864 bytes",
       {"Started size=0 None", "Failed {error}"},
       {"/api/models/org/none"}},
      {"a listing that climbs out", "mlx/evil",
       [](World& w) { w.hub.set_meta("org/evil", Json{{"siblings", Json::array({"ok.safetensors", "../../x"})}}); },
       "model download failed: org/evil: refusing unsafe repository file name \"../../x\"",
       {"Started size=0 Evil", "Failed {error}"},
       {"/api/models/org/evil"}},
      {"a shard name that is absolute", "mlx/m",
       [](World& w) {
         mlx_repo(w);
         write(w.models / "M" / "tokenizer.json", "tok");
         w.hub.add_file("org/mlx", "model.safetensors.index.json", R"({"weight_map":{"a":"/etc/x"}})");
       },
       "model download failed: org/mlx: refusing unsafe repository file name \"/etc/x\"",
       {"Started size=7 M", "FileStarted 0/0 size=7 config", "FileStarted 0/0 size=7 model weights",
        "Failed {error}"},
       {"/org/mlx/resolve/main/config.json", "/org/mlx/resolve/main/tokenizer_config.json",
        "/org/mlx/resolve/main/model.safetensors", "/org/mlx/resolve/main/model.safetensors.index.json"}},
      {"a row weight file that climbs out", "mlx/weightfile",
       [](World& w) { w.hub.add_file("org/named", "config.json", "{}"); },
       "model download failed: org/named: refusing unsafe repository file name \"../../escape\"",
       {"Started size=0 Named", "FileStarted 0/0 size=0 config", "FileStarted 0/0 size=0 tokenizer",
        "Failed {error}"},
       {"/org/named/resolve/main/config.json", "/org/named/resolve/main/tokenizer.json",
        "/org/named/resolve/main/vocab.json", "/org/named/resolve/main/merges.txt",
        "/org/named/resolve/main/tokenizer.model", "/org/named/resolve/main/tokenizer.vocab",
        "/org/named/resolve/main/vocab.txt", "/org/named/resolve/main/tokenizer_config.json"}},
      {"a whisper row", "whisper/w", [](World&) {}, "inference failed: model whisper/w is not local",
       {"Started size=0 W", "Failed {error}"}, {}},
      {"not enough space", "gguf/t", [](World& w) { w.set_df(df_reporting(10)); },
       "model download failed: not enough disk space: need ~5 MB (+1 GB free), but only 0 MB available at "
       "{models}/T",
       {"Failed not enough disk space: need ~5 MB (+1 GB free), but only 0 MB available at {models}/T"}, {}},
      {"a row name that is not one path component", "bad/name", [](World&) {},
       "inference failed: model name `../x` is not a single safe path component", {}, {}},
      {"an unknown model", "nope", [](World&) {}, "model not found: nope", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.use_rows(case_rows());
    c.arrange(w);
    const auto result = w.ensure(c.id);
    const std::string models = w.models.string();
    auto fill = [&](std::string text, const std::string& error) {
      for (std::size_t at; (at = text.find("{models}")) != std::string::npos;) text.replace(at, 8, models);
      if (const std::size_t at = text.find("{hub}"); at != std::string::npos) text.replace(at, 5, w.hub.url());
      if (const std::size_t at = text.find("{error}"); at != std::string::npos) text.replace(at, 7, error);
      return text;
    };
    std::string error;
    if (c.result.starts_with("models/") || c.result.starts_with("hub/")) {
      ASSERT_TRUE(result.has_value()) << result.error().message;
      EXPECT_EQ(*result, w.scratch / c.result);
    } else {
      ASSERT_FALSE(result.has_value()) << *result;
      error = fill(c.result, "");
      EXPECT_EQ(result.error().message, error);
    }
    std::vector<std::string> expected_events;
    for (const auto& e : c.events) expected_events.push_back(fill(e, error));
    EXPECT_EQ(*w.events, expected_events);
    EXPECT_EQ(w.hub.paths(static_cast<int>(c.requests.size())), c.requests);
    EXPECT_FALSE(fs::exists(w.scratch / "x")) << "a name climbed out of the model directory";
    if (c.requests.empty()) EXPECT_EQ(w.provenance(), std::vector<std::string>{});
    if (c.name == "a complete hub snapshot") EXPECT_FALSE(fs::exists(w.models / "M"));
    if (c.name.starts_with("GGUF with both")) {
      EXPECT_EQ(halyn_testing::read_file(w.models / "T" / "model.gguf"), "weights");
      const auto lines = w.provenance();
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_EQ(untimed(lines[0]), line("gguf/t", "org/tok", R"("tokenizer.json")", w.cache));
      EXPECT_EQ(untimed(lines[1]), line("gguf/t", "org/w", R"("weights.Q8.gguf")", w.cache));
    }
    if (c.name.starts_with("MLX sharded")) {
      const auto lines = w.provenance();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(untimed(lines[0]),
                line("mlx/m", "org/mlx", R"("config.json","model.safetensors.index.json","s1.safetensors",)"
                                         R"("s2.safetensors")", w.cache))
          << "the failed single file and tokenizer_config.json are not recorded";
    }
  }
}

TEST(EnsureLocal, ACutTransferLeavesNoBlobAndTheNextCallResumes) {
  World w;
  w.use_rows(case_rows());
  w.hub.add_file("org/w", "weights.Q8.gguf", "weights");
  w.hub.add_file("org/tok", "tokenizer.json", "tok");
  w.hub.server().script({{"GET /org/tok/resolve/main/tokenizer.json",
                          {{"headers", {{"X-Repo-Commit", kRev}, {"ETag", "\"" + FakeHub::blob_name("tok") + "\""}}},
                           {"body", std::string(8192, 't')},
                           {"close", "mid_body"}}}});
  const auto cut = w.ensure("gguf/t");
  ASSERT_FALSE(cut.has_value());
  EXPECT_TRUE(cut.error().message.starts_with("model download failed: tokenizer.json: ")) << cut.error().message;
  EXPECT_FALSE(fs::exists(w.cache / "models--org--tok" / "blobs" / FakeHub::blob_name("tok")));
  const auto lines = w.provenance();
  ASSERT_EQ(lines.size(), 1u) << "the weights fetched before the failure are recorded";
  EXPECT_EQ(untimed(lines[0]), line("gguf/t", "org/w", R"("weights.Q8.gguf")", w.cache));

  w.hub.server().script({{"GET /org/tok/resolve/main/tokenizer.json", nullptr}});
  w.events->clear();
  const auto resumed = w.ensure("gguf/t");
  ASSERT_TRUE(resumed.has_value()) << resumed.error().message;
  EXPECT_EQ(*w.events, (std::vector<std::string>{"Started size=5 T", "FileStarted 2/2 size=0 tokenizer",
                                                 "FileFinished tokenizer", "Ready T"}));
}

TEST(EnsureLocal, ConcurrentCallsByIdAndByNameDownloadOnce) {
  using namespace boost::asio::experimental::awaitable_operators;
  World w;
  w.use_rows(case_rows());
  w.hub.add_file("org/w", "weights.Q8.gguf", "weights");
  w.hub.add_file("org/tok", "tokenizer.json", "tok");
  auto both = [&]() -> boost::asio::awaitable<std::tuple<PathResult, PathResult>> {
    auto by_id = halyn_inference::registry::ensure_local(w.registry, "gguf/t", w.options);
    auto by_name = halyn_inference::registry::ensure_local(w.registry, "t", w.options);
    co_return co_await (std::move(by_id) && std::move(by_name));
  };
  const auto [first, second] = halyn_core::block_on(both());
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(w.hub.paths(2).size(), 2u) << "each file once";
  EXPECT_EQ(std::count(w.events->begin(), w.events->end(), "Ready T"), 1) << "the second call reused the first's";
}

TEST(EnsureLocal, TwoModelsAtOnceCollectTheirOwnFetches) {
  using namespace boost::asio::experimental::awaitable_operators;
  World w;
  w.use_rows(case_rows());
  w.hub.add_file("org/w", "weights.Q8.gguf", "weights");
  w.hub.add_file("org/tok", "tokenizer.json", "tok");
  mlx_repo(w);
  w.hub.add_file("org/mlx", "model.safetensors", "w");
  auto both = [&]() -> boost::asio::awaitable<std::tuple<PathResult, PathResult>> {
    auto gguf = halyn_inference::registry::ensure_local(w.registry, "gguf/t", w.options);
    auto mlx = halyn_inference::registry::ensure_local(w.registry, "mlx/m", w.options);
    co_return co_await (std::move(gguf) && std::move(mlx));
  };
  const auto [gguf, mlx] = halyn_core::block_on(both());
  ASSERT_TRUE(gguf.has_value() && mlx.has_value());
  std::vector<std::string> lines;
  for (const auto& l : w.provenance()) lines.push_back(untimed(l));
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       line("gguf/t", "org/tok", R"("tokenizer.json")", w.cache),
                       line("gguf/t", "org/w", R"("weights.Q8.gguf")", w.cache),
                       line("mlx/m", "org/mlx", R"("config.json","model.safetensors","tokenizer.json")", w.cache),
                   }));
}

TEST(EnsureLocal, AnUnwritableProvenanceFileIsAWarningOnly) {
  World w;
  w.use_rows(case_rows());
  w.hub.add_file("org/w", "weights.Q8.gguf", "weights");
  w.hub.add_file("org/tok", "tokenizer.json", "tok");
  write(w.state / "model-management", "a file where the directory should be");
  auto sink = std::make_shared<halyn_core::log::CapturingSink>();
  auto previous = halyn_core::log::set_sink(sink);
  const auto result = w.ensure("gguf/t");
  halyn_core::log::set_sink(previous);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  const auto warnings = sink->find("halyn_inference::retire", "could not record download provenance");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(*warnings[0].field("path"), (w.state / "model-management" / "hf-provenance.jsonl").string());
  EXPECT_NE(warnings[0].field("error"), nullptr);
}

// ---------------------------------------------------------------- provenance pieces

TEST(Provenance, RevisionsFromCachePaths) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/h/models--org--name/snapshots/abc123/sub/f", "abc123"},
      {"/h/models--org--name/blobs/0123", std::nullopt},
      {"/h/models--org--name/snapshots", std::nullopt},
      {"/h/other/snapshots/abc/f", std::nullopt},
      {"/h/models--a/x/models--b/snapshots/r/f", std::nullopt},
  };
  for (const auto& [path, revision] : cases) {
    EXPECT_EQ(halyn_inference::provenance::snapshot_revision(path), revision) << path;
  }
}

TEST(Provenance, GroupsByRepositoryThenRevisionInOneLineEach) {
  halyn_testing::ScratchDir scratch;
  using halyn_inference::provenance::FetchEntry;
  halyn_testing::ManualWallClock wall;
  const std::vector<FetchEntry> entries = {
      {"org/b", "z.json", "r2"}, {"org/b", "a.json", "r2"}, {"org/b", "m.json", "r2"}, {"org/b", "a.json", "r2"},
      {"org/a", "x", "r9"},      {"org/a", "x", "r1"},
  };
  halyn_inference::provenance::record_download(scratch.path(), scratch.path(), "id", entries,
                                           halyn_core::default_file_system(), wall);
  const std::string hub = fs::canonical(scratch.path()).string();
  EXPECT_EQ(halyn_testing::read_file(scratch / "model-management" / "hf-provenance.jsonl"),
            fmt::format(R"({{"at":1767225600,"model_id":"id","repo":"org/a","revision":"r1","files":["x"],"hub":"{0}"}})"
                        "\n"
                        R"({{"at":1767225600,"model_id":"id","repo":"org/a","revision":"r9","files":["x"],"hub":"{0}"}})"
                        "\n"
                        R"({{"at":1767225600,"model_id":"id","repo":"org/b","revision":"r2","files":["a.json","m.json","z.json"],"hub":"{0}"}})"
                        "\n",
                        hub));
  halyn_inference::provenance::record_download(scratch / "other", scratch.path(), "id", {});
  EXPECT_FALSE(fs::exists(scratch / "other")) << "nothing fetched touches nothing";
  halyn_inference::provenance::note_fetched("org/a", "outside", "r1");  // no collecting scope: no effect
}

}  // namespace materialise_test
