// The local grep_files and find_files over a generated tree of 50,000 small
// source files, beside `grep -rn` and `find` on the same tree in the same
// run. Target: each tool within 2x of its command.
#include "bench_timing.hpp"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "halyn/core/runtime.hpp"
#include "halyn/engine/agent_basics.hpp"

namespace {

namespace fs = std::filesystem;
using halyn_core::json::Json;
namespace agent_basics = halyn_engine::agent_basics;

constexpr int kDirectories = 500;
constexpr int kFilesEach = 100;
constexpr int kFiles = kDirectories * kFilesEach;

void make_tree(const fs::path& root) {
  std::string text;
  for (int line = 0; line < 20; ++line) {
    text += line % 10 == 3 ? "    let needle = compute(value, other);\n" : "    let value = compute(value, other);\n";
  }
  for (int d = 0; d < kDirectories; ++d) {
    fs::path dir = root / ("dir" + std::to_string(d));
    fs::create_directories(dir);
    for (int f = 0; f < kFilesEach; ++f) std::ofstream(dir / ("file" + std::to_string(f) + ".rs")) << text;
  }
}

void report(const char* name, const halyn_bench::Timing& timing) {
  std::printf("%-28s %10.1f ms/run %12.0f files/s\n", name, timing.ms_each(), kFiles * timing.per_second());
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "halyn-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  fs::path root = pattern;
  make_tree(root);

  auto substrate = std::make_shared<halyn_engine::substrate::LocalSubstrate>();
  agent_basics::SessionReadLedgers ledgers;
  auto ledger = ledgers.ledger_for(std::nullopt);
  auto run = [&](const std::string& tool, Json parameters) {
    auto result = halyn_core::block_on(agent_basics::execute_inner(substrate, tool, std::move(parameters), ledger));
    if (!result) std::fprintf(stderr, "%s failed: %s\n", tool.c_str(), result.error().message.c_str());
    return result ? (*result)["count"].get<std::uint64_t>() : 0;
  };
  const std::uint64_t kEveryMatch = 10'000'000;
  std::string quoted = agent_basics::shell_quote(root.string());

  std::printf("grep_files matches: %llu\n",
              static_cast<unsigned long long>(run("grep_files", {{"pattern", "needle"}, {"path", root.string()},
                                                                 {"max_results", kEveryMatch}})));
  report("grep_files (local)", halyn_bench::time_rounds([&] {
           run("grep_files", {{"pattern", "needle"}, {"path", root.string()}, {"max_results", kEveryMatch}});
         }));
  std::string grep_command = "grep -rn needle " + quoted + " > /dev/null";
  report("grep -rn", halyn_bench::time_rounds([&] { (void)std::system(grep_command.c_str()); }));

  std::printf("find_files files: %llu\n", static_cast<unsigned long long>(run(
                                              "find_files", {{"pattern", "*.rs"}, {"path", root.string()},
                                                             {"max_results", kEveryMatch}})));
  report("find_files (local)", halyn_bench::time_rounds([&] {
           run("find_files", {{"pattern", "*.rs"}, {"path", root.string()}, {"max_results", kEveryMatch}});
         }));
  std::string find_command = "find " + quoted + " -type f > /dev/null";
  report("find -type f", halyn_bench::time_rounds([&] { (void)std::system(find_command.c_str()); }));

  fs::remove_all(root);
  return 0;
}
