// The Python peers a benchmark runs beside itself, in the same run: scripts
// in bench/ that print one JSON line of what they measured.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "halyn/core/json.hpp"
#include "halyn/core/json_codec.hpp"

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

// The spread of the peer's {"seconds": [...]} line; none when it did not run.
inline std::optional<Spread> peer_seconds(const std::string& command) {
  const std::optional<std::string> output = run_peer(command);
  if (!output) return std::nullopt;
  auto line = halyn_core::json::parse(*output);
  if (!line || !line->contains("seconds")) return std::nullopt;
  std::vector<double> seconds;
  for (const auto& s : (*line)["seconds"]) seconds.push_back(s.get<double>());
  if (seconds.empty()) return std::nullopt;
  return spread_of(std::move(seconds));
}

}  // namespace halyn_bench
