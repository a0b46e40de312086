// Writes the launcher that puts tests/support/fake_codex.py in the place of
// the Codex command-line tool: an executable whose `#!` line names the
// tests' Python interpreter. Select it with HALYN_CODEX_BIN.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "halyn/core/json.hpp"
#include "halyn/testing/test_daemon.hpp"

namespace inference_tests {

inline std::filesystem::path source_dir() {
  const char* from_env = std::getenv("HALYN_SOURCE_DIR");
  return from_env && *from_env ? std::filesystem::path(from_env) : std::filesystem::path(HALYN_SOURCE_DIR);
}

// The launcher, written as `directory`/codex-launcher.
inline std::filesystem::path write_fake_codex_launcher(const std::filesystem::path& directory) {
  const std::string interpreter = halyn_testing::python_interpreter();
  const std::string shebang = interpreter.starts_with("/") ? interpreter : "/usr/bin/env " + interpreter;
  const auto fake = source_dir() / "tests" / "support" / "fake_codex.py";
  const auto launcher = directory / "codex-launcher";
  std::filesystem::create_directories(directory);
  std::ofstream(launcher, std::ios::binary)
      << "#!" << shebang << "\nimport runpy\nrunpy.run_path("
      << halyn_core::json::write(halyn_core::json::Json(fake.string())) << ", run_name=\"__main__\")\n";
  std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
  return launcher;
}

}  // namespace inference_tests
