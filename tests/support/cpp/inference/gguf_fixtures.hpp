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
#include "halyn/testing/scratch_dir.hpp"
#include "halyn/testing/test_daemon.hpp"

namespace gguf_fixtures {

using halyn_core::json::Json;

inline std::filesystem::path support_dir() {
  const char* source = std::getenv("HALYN_SOURCE_DIR");
  return std::filesystem::path(source != nullptr ? source : HALYN_SOURCE_DIR) / "tests" / "support";
}

// A support script did not give its fixture. Thrown rather than reported, so
// the test that asked stops there instead of reading an empty fixture;
// GoogleTest fails that test with the message and goes on with the next.
struct FixtureScriptFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Runs one of the support scripts and answers what it printed; a failed run
// stops the test that asked, with the script's own error output.
inline std::string run_script(const std::string& script, std::vector<std::string> args) {
  halyn_core::ProcessSpec spec;
  spec.argv = {halyn_testing::python_interpreter(), (support_dir() / script).string()};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.timeout = std::chrono::minutes(5);
  // The matrices are tiny: a BLAS thread per core only adds contention on a
  // loaded machine.
  spec.environment.set = {{"OPENBLAS_NUM_THREADS", "1"}, {"OMP_NUM_THREADS", "1"}, {"MKL_NUM_THREADS", "1"}};
  auto out = halyn_core::default_process_runner().run_blocking(std::move(spec));
  if (!out) {
    throw FixtureScriptFailed(script + ": " + out.error().message);
  }
  if (!out->status.success()) {
    throw FixtureScriptFailed(script + " failed (" + std::to_string(out->status.code) + "):\n" +
                              out->standard_error.bytes);
  }
  return out->standard_output.bytes;
}

inline Json run_json_script(const std::string& script, std::vector<std::string> args) {
  std::string text = run_script(script, std::move(args));
  auto parsed = halyn_core::json::read<Json>(text);
  if (!parsed) {
    throw FixtureScriptFailed(script + " printed no JSON: " + text.substr(0, 200));
  }
  return *parsed;
}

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
    Json got = run_json_script("hub_reference.py", {"download", repo, file, (root() / "hub").string()});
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
