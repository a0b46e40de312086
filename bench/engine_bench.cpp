// The executor's per-call hashes, beside SHA-256 of the same bytes in the
// same run: the result-cache key of a 1 KB parameter object (taken on every
// call of a cached tool) and the read ledger's check of a 1 MB text (taken on
// every file write or edit). Target: both at least as fast as the SHA-256.
#include "bench_timing.hpp"

#include <cstdio>
#include <string>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/siphash.hpp"
#include "halyn/engine/read_ledger.hpp"
#include "halyn/engine/result_cache.hpp"
#include "halyn/proto/canonical.hpp"

namespace {

using halyn_core::json::Json;

void report(const char* name, const halyn_bench::Timing& timing, std::size_t bytes) {
  double ns = timing.seconds * 1e9 / timing.rounds;
  double mb_per_s = static_cast<double>(bytes) * timing.rounds / timing.seconds / 1e6;
  std::printf("%-34s %12.0f ns/call %10.1f MB/s\n", name, ns, mb_per_s);
}

// About 1 KB of compact JSON: 32 members of short text values.
Json kilobyte_parameters() {
  Json parameters = Json::object();
  for (int i = 0; i < 32; ++i) parameters["field_" + std::to_string(i)] = std::string(16, static_cast<char>('a' + i % 26));
  return parameters;
}

}  // namespace

int main() {
  Json parameters = kilobyte_parameters();
  std::string compact = halyn_core::json::write(parameters);
  volatile std::size_t sink = 0;
  report("cache_key (1 KB parameters)", halyn_bench::time_rounds([&] {
           sink = sink + halyn_engine::cache::cache_key("fetch", parameters).size();
         }),
         compact.size());
  report("  of which the JSON text", halyn_bench::time_rounds([&] {
           sink = sink + halyn_core::json::write(parameters).size();
         }),
         compact.size());
  report("siphash13 (same 1 KB)", halyn_bench::time_rounds([&] { sink = sink + halyn_core::siphash13(compact); }),
         compact.size());
  report("sha256_hex (same 1 KB)", halyn_bench::time_rounds([&] {
           sink = sink + halyn_proto::canonical::sha256_hex(compact).size();
         }),
         compact.size());

  std::string text;
  while (text.size() < (1 << 20)) text += "a line of source text that an agent has read, say\n";
  halyn_engine::agent_basics::SessionReadLedgers ledgers;
  auto ledger = ledgers.ledger_for(std::nullopt);
  ledger->record("src/file.txt", text, true);
  report("ReadLedger::check (1 MB text)", halyn_bench::time_rounds([&] {
           sink = sink + static_cast<std::size_t>(ledger->check("src/file.txt", text));
         }),
         text.size());
  report("sha256_hex (same 1 MB)", halyn_bench::time_rounds([&] {
           sink = sink + halyn_proto::canonical::sha256_hex(text).size();
         }),
         text.size());
  return 0;
}
