// What one conversation compaction pass reports, and the texts it exchanges
// with the model: the two prompts and the reading of a reply.
//
// The pass itself is `MemoryEngine::compact_conversation`
// (halyn/memgine/engine/memory_engine.hpp); its rules are in
// heuristics.hpp.
//
// Thread-safety: pure functions and plain values; `emit_telemetry` logs
// through the log facade, which any thread may use.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "halyn/memgine/compaction/heuristics.hpp"

namespace halyn_memgine::compaction {

struct ConversationCompactionReport {
  std::uint64_t turns_summarized = 0;  // turns of the clusters summarised
  std::uint64_t summaries_created = 0;
  std::uint64_t facts_extracted = 0;     // per-cluster facts and facts from summaries
  std::uint64_t summaries_promoted = 0;  // summaries distilled into facts and removed
  std::uint64_t redundant_dropped = 0;   // turns a stored fact covered
  std::uint64_t facts_rejected_ungrounded = 0;
  std::uint64_t tokens_before = 0;  // conversation tokens at the start of the pass
  std::uint64_t tokens_after = 0;

  friend bool operator==(const ConversationCompactionReport&, const ConversationCompactionReport&) = default;

  // tokens_after / tokens_before; 1 when nothing was there.
  double compression_ratio() const;
  // "conversation compaction completed" at info (target
  // `halyn_memgine::compaction`) with `layer` and every count, unless the
  // pass summarised, dropped and refused nothing.
  void emit_telemetry(std::string_view layer) const;
};

// The prompt asking for a summary of `turns` (their contents, one a line)
// as a CompactionResult object.
std::string summarize_conversation_prompt(std::span<const graph::MemNode* const> turns);
// The prompt asking for the atomic facts of `summaries` (separated by
// "\n---\n") as a CompactionResult object.
std::string extract_key_facts_prompt(std::span<const std::string> summaries);
// The first readable CompactionResult object of a reply; failing that, the
// trimmed reply as the summary and no facts.
CompactionResult parse_compaction_result(std::string_view reply);

}  // namespace halyn_memgine::compaction
