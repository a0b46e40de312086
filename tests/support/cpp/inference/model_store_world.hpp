// The scratch world of the local model store's tests: models and state
// directories, a hub cache the environment points at, the loopback hub as
// endpoint and listing base, a `df` first on PATH, and a registry whose
// progress events are collected as text.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fake_hub.hpp"
#include "halyn/core/env.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/inference/registry/materialise.hpp"
#include "halyn/testing/file_fixtures.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace model_store_world {

namespace fs = std::filesystem;
using halyn_inference::registry::LocalStoreOptions;
using halyn_inference::registry::PathResult;
using halyn_inference::registry::UnifiedRegistry;
using halyn_testing::ScopedEnv;
using inference_tests::FakeHub;
using inference_tests::kHubRevision;

inline const std::string kRev(kHubRevision);

inline std::string df_reporting(std::uint64_t available_kb) {
  return "Filesystem 1024-blocks Used Available Capacity Mounted on\n/dev/x 1 1 " + std::to_string(available_kb) +
         " 1% /\n";
}

// A scratch world: models and state directories, a hub cache that the
// environment points at, the loopback hub as endpoint and listing base, and
// a `df` that reports plenty of space unless told otherwise.
struct World {
  FakeHub& hub = FakeHub::fresh();
  halyn_testing::ScratchDir scratch;
  fs::path models = scratch / "models";
  fs::path state = scratch / "state";
  fs::path cache = scratch / "hub";
  fs::path bin = scratch / "bin";
  ScopedEnv hub_cache{"HF_HUB_CACHE", cache.string()};
  ScopedEnv endpoint{"HF_ENDPOINT", hub.url()};
  ScopedEnv token{"HF_TOKEN", std::nullopt};
  ScopedEnv token_path{"HF_TOKEN_PATH", (scratch / "no-token").string()};
  ScopedEnv path{"PATH", (bin.string() + ":" + halyn_core::env_value("PATH").value_or("/usr/bin:/bin"))};
  std::shared_ptr<halyn_http::HttpClient> http = std::make_shared<halyn_http::HttpClient>();
  LocalStoreOptions options;
  UnifiedRegistry registry;
  std::shared_ptr<std::mutex> events_mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::string>> events = std::make_shared<std::vector<std::string>>();

  World() {
    fs::create_directories(bin);
    set_df(df_reporting(100ull << 30));
    halyn_testing::write_file(bin / "df", "#!/bin/sh\ncat \"" + (bin / "df-output").string() + "\"\n");
    fs::permissions(bin / "df", fs::perms::owner_all);
    options.hub_api_base = hub.url();
    options.http_client = [client = http]() -> halyn_core::Result<std::shared_ptr<halyn_http::HttpClient>, halyn_inference::InferenceError> {
      return client;
    };
  }
  void set_df(const std::string& output) const { halyn_testing::write_file(bin / "df-output", output); }

  void use_rows(std::vector<halyn_inference::schema::ModelSchema> rows) {
    registry = UnifiedRegistry(models, state, std::move(rows));
    registry.progress = std::make_shared<const halyn_inference::registry::ProgressCallback>(
        [events = events, mutex = events_mutex](const halyn_inference::download::DownloadEvent& event) {
          std::lock_guard lock(*mutex);
          events->push_back(halyn_inference::download::describe(event));
        });
  }
  PathResult ensure(const std::string& id) {
    return halyn_core::block_on(halyn_inference::registry::ensure_local(registry, id, options));
  }
  std::vector<std::string> provenance() const {
    const fs::path file = state / "model-management" / "hf-provenance.jsonl";
    std::vector<std::string> lines;
    if (!fs::exists(file)) return lines;
    std::string text = halyn_testing::read_file(file);
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }
};

// The provenance line of one group, without its time.
inline std::string line(std::string_view model, std::string_view repo, std::string_view files, const fs::path& hub) {
  return fmt::format(R"("model_id":"{}","repo":"{}","revision":"{}","files":[{}],"hub":"{}"}})", model, repo, kRev,
                     files, fs::canonical(hub).string());
}

// Drops the leading `{"at":N,` of a provenance line.
inline std::string untimed(const std::string& text) { return text.substr(text.find(',') + 1); }

inline void write(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  halyn_testing::write_file(path, std::string(content));
}

}  // namespace model_store_world
