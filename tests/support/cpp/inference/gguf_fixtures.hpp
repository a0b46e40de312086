// Generated model files for the local GGUF runtime's tests.
//
// The files are written by tests/support/gguf_writer.py (tiny models and
// tokenizers, reproducible from their description) into one scratch
// directory of the test binary, owned by a GoogleTest environment; each
// description is written once per process, on first use, so that a test run
// alone makes only the files it reads. The numpy oracles
// (ref_forward.py, ref_tokenizer.py) are run the same way.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "halyn/core/json.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/process.hpp"
#include "support_scripts.hpp"
#include "halyn/testing/scratch_dir.hpp"
#include "halyn/testing/test_daemon.hpp"

namespace gguf_fixtures {

using halyn_core::json::Json;

using support_scripts::FixtureScriptFailed;
using support_scripts::run_json_script;
using support_scripts::run_script;
using support_scripts::support_dir;

class Environment : public ::testing::Environment {
 public:

  // The directory of the model `name` described by `spec` (gguf_writer's
  // JSON), written on first use; its tokenizer comes from `tokenizer_spec`.
  std::filesystem::path model(const std::string& name, const Json& spec) {
    auto it = made_.find(name);
    if (it != made_.end()) return it->second;
    const auto dir = root() / name;
    run_script("gguf_writer.py", {"model", dir.string(), halyn_core::json::write(spec)});
    made_.emplace(name, dir);
    return dir;
  }

  // A directory holding only a tokenizer.json described by `spec`.
  std::filesystem::path tokenizer(const std::string& name, const Json& spec) {
    auto it = made_.find(name);
    if (it != made_.end()) return it->second;
    const auto dir = root() / name;
    run_script("gguf_writer.py", {"tokenizer", dir.string(), halyn_core::json::write(spec)});
    made_.emplace(name, dir);
    return dir;
  }

  // A file of a public repository on the model hub, downloaded by name with
  // the hub's own client (hub_reference.py) into this run's scratch cache on
  // first use: its path, or the reason it could not be had (the hub does not
  // answer, the client is missing), for the caller's skip.
  struct HubFile {
    std::filesystem::path path;
    std::string unavailable;
  };
  const HubFile& hub_file(const std::string& repo, const std::string& file) {
    const std::string key = repo + "/" + file;
    auto it = hub_files_.find(key);
    if (it != hub_files_.end()) return it->second;
    Json got = support_scripts::hub_download(repo, file, root() / "hub");
    HubFile out;
    if (got.contains("unavailable")) {
      out.unavailable = got["unavailable"].get<std::string>();
    } else {
      out.path = got["path"].get<std::string>();
    }
    return hub_files_.emplace(key, std::move(out)).first->second;
  }

  void TearDown() override { scratch_.reset(); }

 private:
  const std::filesystem::path& root() {
    if (!scratch_) scratch_ = std::make_unique<halyn_testing::ScratchDir>();
    return scratch_->path();
  }

  std::unique_ptr<halyn_testing::ScratchDir> scratch_;
  std::map<std::string, std::filesystem::path> made_;
  std::map<std::string, HubFile> hub_files_;
};

// Registered before the tests run, so that GoogleTest tears it down (and
// removes the files) at the end of the run.
inline Environment* const kEnvironment =
    static_cast<Environment*>(::testing::AddGlobalTestEnvironment(new Environment()));

inline Environment& fixtures() { return *kEnvironment; }

// The numbers of a JSON array as floats.
inline std::vector<float> floats(const Json& array) {
  std::vector<float> out;
  for (const Json& v : array) out.push_back(v.get<float>());
  return out;
}

inline std::vector<std::uint32_t> ids(const Json& array) {
  std::vector<std::uint32_t> out;
  for (const Json& v : array) out.push_back(v.get<std::uint32_t>());
  return out;
}

// The largest absolute difference of two vectors of one length.
inline float max_difference(const std::vector<float>& a, const std::vector<float>& b) {
  EXPECT_EQ(a.size(), b.size());
  float worst = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

}  // namespace gguf_fixtures
