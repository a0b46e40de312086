// Writes launchers of tests/support/fake_coding_agent.py, the stand-in for
// the coding-agent command-line tools: executables that the tests' Python
// interpreter runs (`python_script_header()` of python_scripts.hpp; link
// halyn::test_daemon_support). The fake acts as the tool its launcher's file
// name begins with ("claude", "codex", "gemini", "mini-swe-agent"); select a
// launcher through the tool's `HALYN_<ID>_BIN` variable or a search path
// holding it. See tests/support/README.md for what the fake does.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "halyn/core/json.hpp"
#include "halyn/testing/python_scripts.hpp"
#include "halyn/testing/test_daemon.hpp"

namespace halyn_testing {

// The launcher `directory`/`name`, made executable by its owner; the
// directory is created when missing.
inline std::filesystem::path write_fake_coding_agent(const std::filesystem::path& directory, const std::string& name) {
  const char* source = std::getenv("HALYN_SOURCE_DIR");
  const auto fake = std::filesystem::path(source && *source ? source : HALYN_SOURCE_DIR) / "tests" / "support" /
                    "fake_coding_agent.py";
  const auto launcher = directory / name;
  std::filesystem::create_directories(directory);
  std::ofstream(launcher, std::ios::binary)
      << python_script_header() << "import runpy\nrunpy.run_path("
      << halyn_core::json::write(halyn_core::json::Json(fake.string())) << ", init_globals={\"LAUNCHER\": __file__}, run_name=\"__main__\")\n";
  std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
  return launcher;
}

}  // namespace halyn_testing
