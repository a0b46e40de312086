// The tokenizer's encoding of a file with many added tokens beside Hugging
// Face `tokenizers` (bench/tokenizer_bench.py) on the same file and text:
// openai/whisper-tiny's tokenizer.json (1,608 added tokens, most of them
// timestamps), downloaded by name from the model hub with huggingface_hub
// into ./tokenizer_bench_hub, and the tokenizer tests' mixed corpus repeated
// to about 2.6 MB, encoded without special tokens on one thread. Rounds
// alternate between ours and the peer; each row gives min and median
// milliseconds and the ratio (the peer's time over ours), per round and
// over all rounds. Goal: at least 1x, with the same number of ids.
//
// Without a hub (or without huggingface_hub) it says so and measures
// nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_peer.hpp"
#include "bench_timing.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/json.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/inference/backend/local_gguf/tokenizer.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using halyn_inference::backend::local_gguf::Tokenizer;

constexpr int kRounds = 7;
constexpr int kCopies = 52;

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// The JSON line a peer printed, when it ran and printed one.
std::optional<halyn_core::json::Json> line_of(const std::optional<std::string>& output) {
  if (!output) return std::nullopt;
  auto parsed = halyn_core::json::parse(*output);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

int main() {
  const std::string root = halyn_bench::source_root();
  const std::string python = halyn_bench::python_interpreter(root);
  const std::string peer = quoted(python) + " " + quoted(root + "/bench/tokenizer_bench.py");
  const auto cache = std::filesystem::current_path() / "tokenizer_bench_hub";
  auto where = line_of(halyn_bench::run_peer(peer + " fetch openai/whisper-tiny " + quoted(cache.string())));
  if (!where || !where->contains("path")) {
    fmt::print("skipped: openai/whisper-tiny's tokenizer.json could not be downloaded ({})\n",
               where && where->contains("unavailable") ? (*where)["unavailable"].get<std::string>() : "no answer");
    return 0;
  }
  const std::string path = (*where)["path"].get<std::string>();
  const std::string corpus = root + "/components/halyn-inference-gguf/tests/texts/tokenizer_corpus.txt";
  std::ifstream in(corpus, std::ios::binary);
  const std::string one((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string text;
  for (int i = 0; i < kCopies; ++i) text += one;

  auto tok = Tokenizer::load(halyn_core::default_file_system(), path);
  if (!tok) {
    fmt::print("error: {}\n", tok.error().message);
    return 1;
  }
  const std::size_t our_ids = tok->encode(text, false)->size();  // also the warm-up
  fmt::print("whisper-tiny tokenizer.json, {:.2f} MB of text, {} ids\n", text.size() / 1e6, our_ids);
  fmt::print("{:<8} {:>10} {:>12} {:>8}\n", "round", "ours ms", "tokenizers ms", "ratio");
  std::vector<double> ours, theirs;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    auto ids = tok->encode(text, false);
    ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    auto line = line_of(halyn_bench::run_peer(fmt::format("{} time {} {} {} 1", peer, quoted(path), quoted(corpus), kCopies)));
    if (!line || !line->contains("seconds")) {
      fmt::print("skipped: the tokenizers peer did not run\n");
      return 0;
    }
    if ((*line)["ids"].get<std::size_t>() != ids->size()) {
      fmt::print("error: tokenizers gives {} ids, ours {}\n", (*line)["ids"].get<std::size_t>(), ids->size());
      return 1;
    }
    theirs.push_back((*line)["seconds"][0].get<double>());
    fmt::print("{:<8} {:>10.1f} {:>12.1f} {:>7.2f}x\n", round, ours.back() * 1e3, theirs.back() * 1e3,
               theirs.back() / ours.back());
  }
  const auto mine = halyn_bench::spread_of(ours);
  const auto peer_spread = halyn_bench::spread_of(theirs);
  halyn_bench::print_peer_row("encode", mine, "tokenizers 0.22.2", peer_spread, 8);
  return 0;
}
