// The Python peers a benchmark runs beside itself, in the same run: scripts
// in bench/ that print one JSON line of what they measured.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace halyn_bench {

// HALYN_SOURCE_DIR, else the source tree the benchmark was built from.
inline std::string source_root() {
  const char* source = std::getenv("HALYN_SOURCE_DIR");
  return source ? source : HALYN_SOURCE_DIR;
}

// HALYN_TEST_PYTHON, else the project's .venv interpreter under `root`.
inline std::string python_interpreter(const std::string& root) {
  const char* chosen = std::getenv("HALYN_TEST_PYTHON");
  return chosen ? chosen : root + "/.venv/bin/python";
}

// What the shell `command` printed; none (and a note on stderr) when it
// could not start, failed or printed nothing.
inline std::optional<std::string> run_peer(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string output;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  if (::pclose(pipe) != 0 || output.empty()) {
    std::fprintf(stderr, "skipped: %s\n", command.c_str());
    return std::nullopt;
  }
  return output;
}

}  // namespace halyn_bench
