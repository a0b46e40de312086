// The Python support scripts of tests/support run from C++ tests: a script's
// printed answer, or the test that asked stopped with the script's error.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "halyn/core/json.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/process.hpp"
#include "halyn/testing/test_daemon.hpp"

namespace support_scripts {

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

// `file` of `repo`'s main branch downloaded by the hub's own client into the
// hub cache `cache` (hub_reference.py download): {"path", "sha256", "size",
// "etag", "commit"}, or {"unavailable": reason} when the hub does not answer
// or the client is missing, for the caller's skip.
inline Json hub_download(const std::string& repo, const std::string& file, const std::filesystem::path& cache) {
  return run_json_script("hub_reference.py", {"download", repo, file, cache.string()});
}

}  // namespace support_scripts
