// Outlines of the machine's own source trees beside universal-ctags on the
// same file lists: Python's standard library, the C headers, libstdc++'s
// headers and npm's JavaScript. Per language: files, megabytes, seconds
// (min/median) of `parse` on one thread and on every core, and of ctags
// with the language forced; MB/s, the ratio to ctags, peak resident size
// and the symbols each finds (nested ones included). Then the router's
// worst case: a 200 KB prose block that all five of its languages fail on.
// A language name as argument ("Python") runs that corpus alone, once on
// one thread and without ctags: the run to profile.
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_peer.hpp"
#include "bench_timing.hpp"
#include "halyn/ast/parse/code_parser.hpp"
#include "halyn/ast/parse/parse.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/inference/adaptive_router/task_complexity.hpp"

namespace {

namespace fs = std::filesystem;
using halyn_ast::SourceLanguage;

struct Corpus {
  const char* name;
  const char* ctags_language;
  SourceLanguage language;
  std::vector<fs::path> files;
  std::uintmax_t bytes = 0;
};

// Regular files under `root` (recursively when asked) that `keep` accepts.
void collect(const fs::path& root, bool recursive, const std::function<bool(const fs::path&)>& keep,
             std::vector<fs::path>& files) {
  std::error_code error;
  auto take = [&](const fs::directory_entry& entry) {
    if (entry.is_regular_file(error) && keep(entry.path())) files.push_back(entry.path());
  };
  if (recursive) {
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
         it != end; it.increment(error)) {
      take(*it);
    }
  } else {
    for (fs::directory_iterator it(root, error), end; it != end; it.increment(error)) take(*it);
  }
}

bool has_extension(const fs::path& path, const char* extension) { return path.extension() == extension; }

std::vector<Corpus> corpora() {
  std::vector<Corpus> all;
  all.push_back({"Python", "Python", SourceLanguage::python, {}});
  collect("/usr/lib/python3.11", true, [](const fs::path& p) { return has_extension(p, ".py"); }, all.back().files);
  all.push_back({"C", "C", SourceLanguage::c, {}});
  collect("/usr/include", false, [](const fs::path& p) { return has_extension(p, ".h"); }, all.back().files);
  collect("/usr/include/linux", true, [](const fs::path& p) { return has_extension(p, ".h"); }, all.back().files);
  all.push_back({"C++", "C++", SourceLanguage::cpp, {}});
  collect("/usr/include/c++/12", true, [](const fs::path&) { return true; }, all.back().files);
  all.push_back({"JavaScript", "JavaScript", SourceLanguage::javascript, {}});
  collect("/usr/lib/node_modules/npm", true, [](const fs::path& p) { return has_extension(p, ".js"); },
          all.back().files);
  for (Corpus& corpus : all) {
    std::sort(corpus.files.begin(), corpus.files.end());
    corpus.files.erase(std::unique(corpus.files.begin(), corpus.files.end()), corpus.files.end());
    for (const fs::path& file : corpus.files) corpus.bytes += fs::file_size(file);
  }
  return all;
}

std::string read_file(const fs::path& path) {
  auto& files = halyn_core::default_file_system();
  auto fd = halyn_core::open_regular_file(files, AT_FDCWD, path, O_RDONLY);
  if (!fd) return {};
  auto text = halyn_core::read_to_end(files, fd->get());
  return text ? std::move(*text) : std::string{};
}

std::size_t count_symbols(const std::vector<halyn_ast::Symbol>& symbols) {
  std::size_t count = 0;
  std::vector<const halyn_ast::Symbol*> pending;
  for (const auto& symbol : symbols) pending.push_back(&symbol);
  while (!pending.empty()) {
    const halyn_ast::Symbol* symbol = pending.back();
    pending.pop_back();
    ++count;
    for (const auto& child : symbol->children) pending.push_back(&child);
  }
  return count;
}

// Parses every file of `corpus` on `threads` threads; the symbols found.
std::size_t outline_all(const Corpus& corpus, unsigned threads) {
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> symbols{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < corpus.files.size();) {
      auto outline = halyn_ast::parse(read_file(corpus.files[i]), corpus.language);
      if (outline) symbols += count_symbols(outline->symbols);
    }
  };
  if (threads <= 1) {
    work();
  } else {
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
    for (auto& thread : pool) thread.join();
  }
  return symbols;
}

std::string ctags_command(const Corpus& corpus, const std::string& list, const std::string& tail) {
  return "ctags --language-force=" + std::string(corpus.ctags_language) + " -o - -L " + list + " " + tail;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    for (Corpus& corpus : corpora()) {
      if (corpus.name == std::string_view(argv[1])) fmt::print("{} symbols\n", outline_all(corpus, 1));
    }
    return 0;
  }
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  constexpr int kRounds = 3;
  fmt::print("outline_vs_ctags: {} cores, {} rounds each, times in ms (min, median)\n\n", cores, kRounds);
  fmt::print("{:<11} {:>6} {:>7}  {:>19} {:>19} {:>19}  {:>7} {:>7}  {:>6}  {:>8} {:>8}  {:>8} {:>8}\n", "language",
             "files", "MB", "parse 1 thread", fmt::format("parse {} threads", cores), "ctags", "MB/s 1t",
             "ctags", "ratio", "RSS MB", "ctags", "symbols", "ctags");
  double total_ours = 0, total_ctags = 0, total_mb = 0;
  for (Corpus& corpus : corpora()) {
    if (corpus.files.empty()) {
      fmt::print("{:<11} skipped: no files on this machine\n", corpus.name);
      continue;
    }
    const std::string list = "/tmp/halyn-outline-bench-" + std::to_string(::getpid()) + ".list";
    {
      std::ofstream out(list);
      for (const fs::path& file : corpus.files) out << file.string() << '\n';
    }
    std::size_t ours_symbols = 0;
    halyn_bench::reset_peak();
    const long base_kb = halyn_bench::status_kb("VmRSS");
    ours_symbols = outline_all(corpus, 1);
    const long peak_kb = halyn_bench::status_kb("VmHWM");
    std::vector<std::function<void()>> runs = {
        [&] { outline_all(corpus, 1); },
        [&] { outline_all(corpus, cores); },
        [&] { (void)halyn_bench::run_peer(ctags_command(corpus, list, "> /dev/null; echo ok")); },
    };
    const auto spreads = halyn_bench::interleaved_spreads(runs, kRounds);
    const auto counted = halyn_bench::run_peer(ctags_command(corpus, list, "2>/dev/null | wc -l"));
    const auto rss = halyn_bench::run_peer("/usr/bin/time -f '%M' " + ctags_command(corpus, list, "2>&1 >/dev/null | tail -1"));
    const double mb = static_cast<double>(corpus.bytes) / 1e6;
    fmt::print("{:<11} {:>6} {:>7.1f}  {:>9.0f} {:>9.0f} {:>9.0f} {:>9.0f} {:>9.0f} {:>9.0f}  {:>7.1f} {:>7.1f}  {:>5.2f}x  "
               "{:>8.1f} {:>8.1f}  {:>8} {:>8}\n",
               corpus.name, corpus.files.size(), mb, spreads[0].min * 1e3, spreads[0].median * 1e3,
               spreads[1].min * 1e3, spreads[1].median * 1e3, spreads[2].min * 1e3, spreads[2].median * 1e3,
               mb / spreads[0].min, mb / spreads[2].min, spreads[0].min / spreads[2].min,
               static_cast<double>(std::max(peak_kb, base_kb)) / 1024,
               rss ? std::atof(rss->c_str()) / 1024 : 0.0, ours_symbols,
               counted ? std::atol(counted->c_str()) : 0L);
    total_ours += spreads[0].min;
    total_ctags += spreads[2].min;
    total_mb += mb;
    std::filesystem::remove(list);
  }
  fmt::print("{:<11} {:>6} {:>7.1f}  {:>9.0f} {:>29} {:>9.0f}  {:>7.1f} {:>7.1f}  {:>5.2f}x   (goal: 1 thread <= 3x ctags, RSS < 100 MB)\n\n",
             "total", "", total_mb, total_ours * 1e3, "", total_ctags * 1e3, total_mb / total_ours,
             total_mb / total_ctags, total_ours / total_ctags);

  // Prose in which none of the router's five languages finds a symbol.
  std::string prose;
  while (prose.size() < 200 * 1024) prose += "the quick brown fox jumps over the lazy dog, again and again.\n";
  const halyn_ast::CodeParser parser;
  const std::string prompt = "Read this:\n```\n" + prose + "```\n";
  std::vector<std::function<void()>> router = {
      [&] { (void)halyn_inference::adaptive_router::TaskComplexity::assess(prompt, parser); }};
  const auto worst = halyn_bench::interleaved_spreads(router, 5);
  fmt::print("router worst case, five failed parses of a 200 KB prose block: {:.1f} ms min, {:.1f} ms median\n",
             worst[0].min * 1e3, worst[0].median * 1e3);
  return 0;
}
